#pragma once
// Owning handle for a Tcl_Obj, plus the conversions between real UTF-8 and Tcl's
// internal string form. Tcl 8.6 stores characters above U+FFFF as surrogate
// halves and NUL as C0 80, so its strings are never handed out or taken in raw.

#include <tcl.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelbrim::tcl {

class Obj {
public:
    Obj();
    // Takes a new reference on a Tcl_Obj we do not own (an interpreter result, a list element).
    static Obj borrow(Tcl_Obj* obj);
    static Obj from_utf8(std::string_view utf8);
    static Obj from_int(long value);
    static Obj from_bytes(std::span<const std::uint8_t> bytes);
    static Obj list(const std::vector<Obj>& items);

    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    Tcl_Obj* get() const { return obj_; }
    std::string to_utf8() const;

private:
    explicit Obj(Tcl_Obj* fresh);  // takes the first reference
    Tcl_Obj* obj_;
};

// One word of a Tcl command: whatever the caller gives becomes exactly one argument.
class Word {
public:
    Word(const char* text) : obj_(Obj::from_utf8(text)) {}
    Word(std::string_view text) : obj_(Obj::from_utf8(text)) {}
    Word(const std::string& text) : obj_(Obj::from_utf8(text)) {}
    Word(int value) : obj_(Obj::from_int(value)) {}
    Word(Obj obj) : obj_(std::move(obj)) {}
    const Obj& obj() const { return obj_; }

private:
    Obj obj_;
};

std::string to_utf8(Tcl_Obj* obj);

}  // namespace zelbrim::tcl
