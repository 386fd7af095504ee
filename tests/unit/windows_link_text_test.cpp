// What a Windows symbolic link or junction names, read from its reparse data:
// plain text work, tested on every platform, since neither Wine nor Linux can
// make such a link for the Windows walk to meet.
#include "settings/windows_link_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelbrim::settings::windows_links {
namespace {

// Low byte first, as Windows lays the data out, whatever the byte order of the machine running the
// test: 0x1234 gives 34 12.
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

// The low half goes first to keep the whole value little-endian: 0x8000001B gives 1B 00 00 80.
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xffff));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Two bytes per code unit and no terminator. The loop goes by the string's length, so a NUL inside
// a name is kept.
std::string utf16(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) put16(out, c);
    return out;
}

// REPARSE_DATA_BUFFER as NTFS keeps it: the print name after the substitute name.
std::string reparse_data(std::uint32_t tag, const std::u16string& substitute, const std::u16string& print,
                         std::uint32_t flags = 0) {
    // Only a symbolic link carries the 4-byte flags field, which moves its names from byte 16 to
    // byte 20.
    const bool symbolic = tag == symbolic_link_tag;
    const std::string names = utf16(substitute) + utf16(print);
    std::string out;
    put32(out, tag);
    // Counts the bytes after the 8-byte header: four 16-bit name fields make 8, the flags of a
    // symbolic link make it 12, and the names come on top.
    put16(out, static_cast<std::uint16_t>((symbolic ? 12 : 8) + names.size()));
    put16(out, 0);
    // Offset of the substitute name, counted from the start of the names and not of the buffer. It
    // sits at byte 8, which a test below overwrites.
    put16(out, 0);
    // Lengths are in bytes, not code units: a name of 8 units is written as 16.
    put16(out, static_cast<std::uint16_t>(substitute.size() * 2));
    // The print name's offset equals the substitute name's length because the two are joined with
    // nothing between them.
    put16(out, static_cast<std::uint16_t>(substitute.size() * 2));
    put16(out, static_cast<std::uint16_t>(print.size() * 2));
    if (symbolic) put32(out, flags);
    return out + names;
}

TEST(WindowsLinkText, JunctionsAndSymbolicLinksGiveTheWin32PathTheyName) {
    struct Case {
        std::uint32_t tag;
        std::u16string substitute;
        // Written for symbolic links only. The cases with 1 are those expected to be relative.
        std::uint32_t flags;
        LinkText::Kind kind;
        std::u16string path;
        bool relative;
    };
    const Case cases[] = {
        {junction_tag, u"\\??\\C:\\Users\\me\\secret", 0, LinkText::Kind::junction, u"C:\\Users\\me\\secret", false},
        {junction_tag, u"\\??\\UNC\\server\\share\\folder", 0, LinkText::Kind::junction, u"\\\\server\\share\\folder",
         false},
        {junction_tag, u"\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\data", 0, LinkText::Kind::junction,
         u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\data", false},
        {symbolic_link_tag, u"\\??\\D:\\real.json", 0, LinkText::Kind::symbolic_link, u"D:\\real.json", false},
        {symbolic_link_tag, u"..\\other\\real.json", 1, LinkText::Kind::symbolic_link, u"..\\other\\real.json", true},
        {symbolic_link_tag, u"\\keys\\id", 1, LinkText::Kind::symbolic_link, u"\\keys\\id", true},
    };
    for (const Case& c : cases) {
        // The print name differs from every expected path, so a reader that took the wrong name
        // would fail here.
        const auto text = link_text_of(reparse_data(c.tag, c.substitute, u"what dir shows", c.flags));
        // ASSERT rather than EXPECT, since the lines below dereference the result.
        ASSERT_TRUE(text) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(text->kind, c.kind);
        EXPECT_TRUE(text->path == c.path) << std::string(text->path.begin(), text->path.end());
        EXPECT_EQ(text->relative, c.relative);
    }
}

// Data that does not hold what it claims is no link to follow: a name past its
// end, an odd length, an empty name, another kind of reparse point, a path
// with no root, a NUL inside the name.
TEST(WindowsLinkText, DataThatIsNoReadableLinkGivesNothing) {
    // The substitute name has 8 units, so the names take 16 bytes, the data length is 24 and the
    // buffer is 32 bytes long. The changes below start from these numbers.
    const std::string good = reparse_data(junction_tag, u"\\??\\C:\\x", u"");
    // The untouched data must be readable, or the refusals below would prove nothing about the one
    // thing each changes.
    EXPECT_TRUE(link_text_of(good));
    EXPECT_FALSE(link_text_of(good.substr(0, good.size() - 2)));  // the name runs past the data
    // One byte short of the 8-byte header.
    EXPECT_FALSE(link_text_of(good.substr(0, 7)));
    EXPECT_FALSE(link_text_of(""));
    std::string odd = good;
    odd[10] = 3;  // substitute length 3
    EXPECT_FALSE(link_text_of(odd));
    std::string past = good;
    past[8] = 100;  // substitute offset beyond the data
    EXPECT_FALSE(link_text_of(past));
    std::string claimed_short = good;
    // Lowers the length from 24 to 8, which covers the four name fields alone, though the name's
    // bytes are still in the buffer.
    claimed_short[4] = 8;  // the data length says the names are not there
    EXPECT_FALSE(link_text_of(claimed_short));
    EXPECT_FALSE(link_text_of(reparse_data(junction_tag, u"", u"")));
    EXPECT_FALSE(link_text_of(reparse_data(0x8000001B, u"\\??\\C:\\x", u"")));  // an app execution alias
    EXPECT_FALSE(link_text_of(reparse_data(junction_tag, u"relative\\folder", u"")));
    EXPECT_FALSE(link_text_of(reparse_data(symbolic_link_tag, u"\\Device\\HarddiskVolume1\\x", u"", 0)));
    // The explicit count of 10 units keeps the NUL and the b after it; without it the literal
    // would end at a good path.
    EXPECT_FALSE(link_text_of(reparse_data(junction_tag, std::u16string(u"\\??\\C:\\a\0b", 10), u"")));
}

TEST(WindowsLinkText, RootsAndPartsOfAbsolutePaths) {
    struct Case {
        std::u16string path;
        // Ends in a backslash even where the path has none, as for a bare share. Forward slashes
        // are turned round, but the drive letter keeps its case.
        std::u16string root;
        std::vector<std::u16string> parts;
    };
    const Case cases[] = {
        {u"C:\\Resources\\RP2040\\config.json", u"C:\\", {u"Resources", u"RP2040", u"config.json"}},
        {u"c:/a//b/", u"c:\\", {u"a", u"b"}},
        {u"C:\\", u"C:\\", {}},
        {u"\\\\server\\share\\lab\\x.py", u"\\\\server\\share\\", {u"lab", u"x.py"}},
        {u"\\\\server\\share", u"\\\\server\\share\\", {}},
        {u"\\\\?\\C:\\long\\name", u"\\\\?\\C:\\", {u"long", u"name"}},
        {u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\", {u"x"}},
        {u"\\\\?\\Volume{abc}\\x", u"\\\\?\\Volume{abc}\\", {u"x"}},
    };
    for (const Case& c : cases) {
        const auto rooted = split_rooted(c.path);
        ASSERT_TRUE(rooted) << std::string(c.path.begin(), c.path.end());
        EXPECT_TRUE(rooted->root == c.root) << std::string(rooted->root.begin(), rooted->root.end());
        EXPECT_TRUE(rooted->parts == c.parts) << std::string(c.path.begin(), c.path.end());
    }
    // A drive letter without a backslash depends on that drive's current folder, and a server
    // without a share is not yet a root.
    for (const std::u16string no_root : {u"config.json", u"\\no\\drive", u"C:relative", u"\\\\server", u"\\\\"}) {
        EXPECT_FALSE(split_rooted(no_root)) << std::string(no_root.begin(), no_root.end());
    }
}

TEST(WindowsLinkText, WhereALinkLeadsFromTheFolderThatHoldsIt) {
    const auto relative = [](std::u16string text) {
        return LinkText{LinkText::Kind::symbolic_link, std::move(text), true};
    };
    EXPECT_TRUE(link_destination(u"C:\\lab", relative(u"real.json")) == u"C:\\lab\\real.json");
    // The folder's trailing backslash is not doubled, and the two dots stay in the result instead
    // of being folded away.
    EXPECT_TRUE(link_destination(u"C:\\lab\\", relative(u"..\\home\\key")) == u"C:\\lab\\..\\home\\key");
    // A target that starts with a backslash replaces the whole folder but keeps its root: the
    // drive here, the server and share in the next check.
    EXPECT_TRUE(link_destination(u"D:\\lab\\sub", relative(u"\\keys\\id")) == u"D:\\keys\\id");
    EXPECT_TRUE(link_destination(u"\\\\server\\share\\lab", relative(u"\\x")) == u"\\\\server\\share\\x");
    // Not relative, so the folder holding the link plays no part in the result.
    const LinkText junction{LinkText::Kind::junction, u"E:\\target", false};
    EXPECT_TRUE(link_destination(u"C:\\lab", junction) == u"E:\\target");
}

}  // namespace
}  // namespace zelbrim::settings::windows_links
