// The Tcl wrapper: every word stays one word, and text crosses into Tcl and back unchanged.
#include "app/tcl/interp.h"
#include "app/tcl/thread_calls.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelbrim::tcl {
namespace {

class TclWrapper : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    Interp tcl{"wrapper-test", false};
};

TEST_F(TclWrapper, TextRoundTripsThroughTclUnchanged) {
    const std::string cases[] = {
        "plain",
        "",
        "caf\xc3\xa9",                       // é
        "\xe4\xb8\xad\xe6\x96\x87",          // CJK
        "\xf0\x9f\x98\x80",                  // U+1F600, above U+FFFF
        std::string("nul\0inside", 10),      // NUL is C0 80 inside Tcl
        "[exec touch pwned] $HOME {a b} ;\\",
    };
    for (const std::string& text : cases) {
        // Through a Tcl command and its result, not just the object itself.
        Obj echoed = tcl.eval({"string", "range", text, 0, "end"});
        EXPECT_EQ(echoed.to_utf8(), text);
    }
}

TEST_F(TclWrapper, CharactersMadeByTclComeOutAsRealUtf8) {
    // Text typed into a widget is built by Tcl itself, in its internal form (surrogate
    // halves, C0 80 for NUL); it must leave as real UTF-8, one 4-byte sequence per emoji.
    struct Case {
        const char* tcl_escape;
        std::string utf8;
    };
    const Case cases[] = {
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},  // how Tk holds a typed emoji
        {"\\u00e9\\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
        {"a\\x00b", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tcl.eval({"subst", c.tcl_escape}).to_utf8(), c.utf8) << c.tcl_escape;
    }
}

TEST_F(TclWrapper, ScriptLookingWordsAreNeverEvaluated) {
    tcl.eval({"set", "::marker", "untouched"});
    for (const char* hostile : {"[set ::marker evaluated]", "$::marker", "{*}{set ::marker evaluated}"}) {
        EXPECT_EQ(tcl.eval({"set", "::copy", hostile}).to_utf8(), hostile);
    }
    EXPECT_EQ(tcl.eval({"set", "::marker"}).to_utf8(), "untouched");
}

TEST_F(TclWrapper, ErrorsCarryResultAndErrorInfo) {
    try {
        tcl.eval({"no_such_command", "x"});
        FAIL() << "expected a TclError";
    } catch (const TclError& error) {
        EXPECT_STREQ(error.what(), "invalid command name \"no_such_command\"");
        EXPECT_NE(error.error_info().find("while executing"), std::string::npos) << error.error_info();
    }
    // The interpreter stays usable after an error.
    EXPECT_EQ(tcl.eval({"string", "toupper", "ok"}).to_utf8(), "OK");
}

TEST_F(TclWrapper, CommandsReceiveTheirArgumentsAndReportExceptions) {
    std::vector<std::string> seen;
    tcl.create_command("record", [&](const std::vector<std::string>& args) { seen = args; });
    tcl.create_command("fail", [](const std::vector<std::string>&) { throw std::runtime_error("broken \xc3\xa9"); });

    EXPECT_EQ(tcl.eval({"record", "one word", "\xf0\x9f\x98\x80"}).to_utf8(), "");
    EXPECT_EQ(seen, (std::vector<std::string>{"one word", "\xf0\x9f\x98\x80"}));
    // What the command's own Tcl calls returned is not its result.
    tcl.create_command("busy", [&](const std::vector<std::string>&) { tcl.eval({"string", "toupper", "left"}); });
    EXPECT_EQ(tcl.eval({"busy"}).to_utf8(), "");
    try {
        tcl.eval({"fail"});
        FAIL() << "expected a TclError";
    } catch (const TclError& error) {
        EXPECT_STREQ(error.what(), "broken \xc3\xa9");
    }
}

TEST_F(TclWrapper, CallsFromAnotherThreadRunHereInOrderWhenEventsAreHandled) {
    std::vector<std::string> ran;  // this thread's only
    const auto this_thread = std::this_thread::get_id();
    {
        ThreadCalls calls(tcl);
        std::thread([&] {
            for (const char* name : {"first", "second", "third"}) {
                calls.post([&ran, &this_thread, name] {
                    EXPECT_EQ(std::this_thread::get_id(), this_thread);
                    ran.push_back(name);
                });
            }
        }).join();
        EXPECT_EQ(ran, std::vector<std::string>{});
        tcl.eval({"update"});
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));

        // Posted, then the queue goes before they run: they never do.
        std::thread([&] { calls.post([&ran] { ran.push_back("too late"); }); }).join();
    }
    tcl.eval({"update"});
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(TclWrapper, ListsKeepTheirElements) {
    Obj list = Obj::list({Obj::from_utf8("TkDefaultFont"), Obj::from_int(7), Obj::from_utf8("two words")});
    EXPECT_EQ(tcl.eval({"llength", list}).to_utf8(), "3");
    EXPECT_EQ(tcl.eval({"lindex", list, 2}).to_utf8(), "two words");
}

}  // namespace
}  // namespace zelbrim::tcl
