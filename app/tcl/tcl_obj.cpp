#include "app/tcl/tcl_obj.h"

#include <utility>

namespace zelbrim::tcl {
namespace {

// The "utf-8" encoding converts between real UTF-8 (4-byte sequences, plain NUL)
// and Tcl's internal form. Loaded once; Tcl keeps it alive for the process.
Tcl_Encoding utf8_encoding() {
    static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    return encoding;
}

}  // namespace

Obj::Obj() : Obj(Tcl_NewObj()) {}

Obj::Obj(Tcl_Obj* fresh) : obj_(fresh) { Tcl_IncrRefCount(obj_); }

Obj Obj::borrow(Tcl_Obj* obj) { return Obj(obj); }

Obj Obj::from_utf8(std::string_view utf8) {
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &converted);
    Obj result(Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted)));
    Tcl_DStringFree(&converted);
    return result;
}

Obj Obj::from_int(long value) { return Obj(Tcl_NewLongObj(value)); }

Obj Obj::from_bytes(std::span<const std::uint8_t> bytes) {
    return Obj(Tcl_NewByteArrayObj(bytes.data(), static_cast<int>(bytes.size())));
}

Obj Obj::list(const std::vector<Obj>& items) {
    Obj result(Tcl_NewListObj(0, nullptr));
    for (const Obj& item : items) Tcl_ListObjAppendElement(nullptr, result.get(), item.get());
    return result;
}

Obj::Obj(const Obj& other) : Obj(other.obj_) {}

Obj::Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}

Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}

Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

std::string Obj::to_utf8() const { return tcl::to_utf8(obj_); }

std::string to_utf8(Tcl_Obj* obj) {
    // Hold a reference: getting the string rep may shimmer a shared object.
    Tcl_IncrRefCount(obj);
    int length = 0;
    const char* internal = Tcl_GetStringFromObj(obj, &length);
    Tcl_DString converted;
    Tcl_UtfToExternalDString(utf8_encoding(), internal, length, &converted);
    std::string result(Tcl_DStringValue(&converted), static_cast<std::size_t>(Tcl_DStringLength(&converted)));
    Tcl_DStringFree(&converted);
    Tcl_DecrRefCount(obj);
    return result;
}

}  // namespace zelbrim::tcl
