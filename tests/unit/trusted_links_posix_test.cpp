// Links in a folder shared with others, seen by an ordinary user: the settings
// file and the files to upload are followed only through links that user may
// trust, and what an untrusted link points at is neither read, written nor copied.
#include "board/upload_run.h"
#include "board/upload_session.h"
#include "settings/judged_file.h"
#include "settings/settings_form.h"
#include "tests/unit/other_user_posix.h"
#include "tests/unit/test_support.h"
#include "view/path_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

namespace zelbrim {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

constexpr uid_t root = 0;
constexpr uid_t saver = 4321;      // runs the program; in its own group and in `shared`
constexpr gid_t shared = 4322;     // the group the lab shares the folder through
constexpr uid_t colleague = 4323;  // another member of `shared`
const testing_support::OrdinaryUser ordinary_user{saver, saver, {shared}};

const std::string secret = "{\"ip\": \"our secret\"}";
const std::string theirs = "{\"ip\": \"their settings\"}";

std::string distrusted(const fs::path& link) {
    return link.string() + ": not followed: a symbolic link of uid 4323, who is neither you nor the owner of what it points at";
}

// root/
//   home/               saver's, 0700: secret.json (0600), and nothing else
//   colleague/          colleague's: own.json, group-writable for `shared`
//   shared/             root:shared 02775, where anyone of the group may plant a link
class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and to become one";
        for (const char* name : {"home", "colleague", "shared"}) fs::create_directory(top / name);
        write_bytes(home() / "secret.json", secret);
        owned(home() / "secret.json", saver, saver, 0600);
        owned(home(), saver, saver, 0700);
        write_bytes(top / "colleague" / "own.json", theirs);
        owned(top / "colleague" / "own.json", colleague, shared, 0664);
        owned(top / "colleague", colleague, colleague, 0755);
        owned(folder(), root, shared, 02775);
    }

    fs::path home() const { return top / "home"; }
    fs::path folder() const { return top / "shared"; }

    static void owned(const fs::path& path, uid_t user, gid_t group, mode_t mode) {
        ASSERT_EQ(chown(path.c_str(), user, group), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
    static void link(const std::string& text, const fs::path& at, uid_t owner) {
        fs::create_symlink(text, at);
        ASSERT_EQ(lchown(at.c_str(), owner, owner == root ? root : shared), 0) << at;
    }

    ScratchFolder top;
};

// What load_config and then the save show the ordinary user, in one line each.
std::string load_then_save(const fs::path& config) {
    testing_support::RecordingFields fields;
    testing_support::RecordingBoxes boxes;
    std::ostringstream seen;
    settings::load_config(config, config.parent_path().string(), fields, boxes);
    seen << "load: " << (boxes.messages.empty() ? "ip " + fields.values[SettingsField::ip] : boxes.messages[0].title + " " + boxes.messages[0].text);
    boxes.messages.clear();
    fields.values[SettingsField::ip] = "10.0.0.9";
    testing_support::save_fields(config, fields, boxes);
    seen << "\nsave: " << (boxes.messages.empty() ? "saved" : boxes.messages[0].title + " " + boxes.messages[0].text);
    return seen.str();
}

const std::string saved_form = "{\n    \"ip\": \"10.0.0.9\",\n    \"subnet\": \"\",\n    \"gateway\": \"\"\n}";

TEST_F(SharedFolder, SettingsFileIsFollowedOnlyThroughTrustedLinks) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, std::string, uid_t>> links;  // text, name in the folder, owner
        std::string config;               // the settings path, in the folder
        std::string refused_link;         // in the folder; empty: followed
        std::string target;               // relative to top: where it leads
        std::string target_before;        // its content before ("" for none)
    };
    const Case cases[] = {
        {"a colleague's link to our private file", {{"../home/secret.json", "config.json", colleague}},
         "config.json", "config.json", "home/secret.json", secret},
        {"a colleague's link to nothing, where we would create a file", {{"../home/new.json", "config.json", colleague}},
         "config.json", "config.json", "home/new.json", ""},
        {"our link to a colleague's link to our file",
         {{"hop.json", "config.json", saver}, {"../home/secret.json", "hop.json", colleague}},
         "config.json", "hop.json", "home/secret.json", secret},
        {"a colleague's link in place of a folder on the way", {{"../home", "linked", colleague}},
         "linked/secret.json", "linked", "home/secret.json", secret},
        {"our own link to our file", {{"../home/secret.json", "config.json", saver}}, "config.json", "",
         "home/secret.json", secret},
        {"a colleague's link to their own file", {{"../colleague/own.json", "config.json", colleague}}, "config.json", "",
         "colleague/own.json", theirs},
        {"root's link to our file", {{"../home/secret.json", "config.json", root}}, "config.json", "",
         "home/secret.json", secret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [text, name, owner] : c.links) link(text, folder() / name, owner);
        const fs::path target = top / c.target;
        const auto seen = testing_support::as_ordinary_user(ordinary_user, [&] { return load_then_save(folder() / c.config); });
        ASSERT_TRUE(seen.has_value());

        if (c.refused_link.empty()) {
            EXPECT_EQ(*seen, "load: ip " + std::string(c.target_before == secret ? "our secret" : "their settings") +
                                 "\nsave: saved");
            EXPECT_EQ(read_bytes(target), saved_form);
        } else {
            const std::string why = distrusted(folder() / c.refused_link);
            EXPECT_EQ(*seen, "load: Error Failed to read config.json:\n" + why + "\nsave: Error Failed to save config.json:\n" + why);
            EXPECT_EQ(fs::exists(target), !c.target_before.empty());
            if (!c.target_before.empty()) {
                EXPECT_EQ(read_bytes(target), c.target_before);
            }
        }
        for (const auto& [text, name, owner] : c.links) {
            EXPECT_EQ(fs::read_symlink(folder() / name), text);
            fs::remove(folder() / name);
        }
        write_bytes(target, c.target_before);
        if (c.target_before.empty()) fs::remove(target);
    }
}

class RecordingWindow : public UploadView {
public:
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
        log.push_back(std::string(kind == MessageKind::warning ? "warning " : "box ") + title + ": " + text);
    }
    void set_status(const std::string&) override {}
    void hide() override {}
    void close() override {}
    std::vector<std::string> log;
};

class RecordingTool : public board::DeviceTool {
public:
    explicit RecordingTool(std::vector<std::string>& log) : log_(log) {}
    board::ToolOutcome run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
        // The copy's last word is the name on the board; the reset has none.
        log_.push_back(argv.back() == "reset" ? "reset" : "copy " + argv.back().substr(1));
        return board::ToolOutcome::completed();
    }

private:
    std::vector<std::string>& log_;
};

// Both halves of a run in this thread: the window's half hands its plan to the
// worker's half at once, and the worker's steps come straight back.
class RunAtOnce : public board::RunStarter, public board::RunSink {
public:
    RunAtOnce(board::DeviceTool& tool, board::UploadSession*& session) : tool_(tool), session_(session) {}
    void prepare(Preparing work, Prepared then) override { then(work()); }
    void start(board::RunPlan plan) override {
        std::atomic<bool> stop = false;
        std::ostringstream out;
        board::run_upload(plan, tool_, *this, stop, out, [](std::chrono::milliseconds) {});
    }
    void stop() override {}
    void uploading(const std::string& filename) override { session_->uploading(filename); }
    void resetting() override { session_->resetting(); }
    void ended(const board::RunEnd& end) override { session_->ended(end); }

private:
    board::DeviceTool& tool_;
    board::UploadSession*& session_;
};

std::string upload_as_seen(const fs::path& upload_folder) {
    RecordingWindow window;
    RecordingTool tool(window.log);
    board::UploadSession* session = nullptr;
    RunAtOnce runs(tool, session);
    board::UploadSession upload({upload_folder.string(), "/dev/ttyACM0"}, window, runs,
                                [] { return board::SaveJob([] { return std::optional<std::string>(); }); });
    session = &upload;
    upload.upload_files();
    std::string seen;
    for (const auto& line : window.log) seen += line + "\n";
    return seen;
}

// A planted link is left out and named in a warning before any copy; every
// other file, including those behind links we may trust, is copied in the
// listing's order; the run goes on to the reset and its success.
TEST_F(SharedFolder, UploadLeavesOutFilesBehindUntrustedLinksAndSaysSoFirst) {
    write_bytes(folder() / "main.py", "print(1)");
    link("../home/secret.json", folder() / "notes.txt", colleague);
    link("../home/secret.json", folder() / "mine.txt", saver);
    link("../colleague/own.json", folder() / "theirs.txt", colleague);
    link("../home/missing", folder() / "nothing.txt", colleague);
    fs::create_directory(folder() / "lib");

    std::string copies;
    for (const auto& entry : fs::directory_iterator(folder())) {
        const std::string name = entry.path().filename().string();
        if (name == "main.py" || name == "mine.txt" || name == "theirs.txt") copies += "copy " + name + "\n";
    }
    const auto seen = testing_support::as_ordinary_user(ordinary_user, [&] { return upload_as_seen(folder()); });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, "warning Files Left Out: These files are not copied to the board:\nnotes.txt: " +
                         distrusted(folder() / "notes.txt") + "\n" + copies + "reset\nbox Success: All files uploaded successfully!\n");
}

// A hard link gives no owner of its own to judge: one to another user's file
// is left out as a planted link is. A colleague's own plain file is copied.
TEST_F(SharedFolder, UploadLeavesOutHardLinksToFilesOfOtherUsers) {
    write_bytes(folder() / "theirs.py", "print(2)");
    owned(folder() / "theirs.py", colleague, shared, 0664);
    write_bytes(top / "colleague" / "kept.txt", "their notes");
    owned(top / "colleague" / "kept.txt", colleague, shared, 0644);
    fs::create_hard_link(top / "colleague" / "kept.txt", folder() / "notes.txt");

    const auto seen = testing_support::as_ordinary_user(ordinary_user, [&] { return upload_as_seen(folder()); });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, "warning Files Left Out: These files are not copied to the board:\nnotes.txt: " +
                         (folder() / "notes.txt").string() +
                         ": not copied: a hard link to a file of uid 4323, who is not you\n"
                         "copy theirs.py\nreset\nbox Success: All files uploaded successfully!\n");
}

// Just before its copy the judged file is opened as itself; whatever else is found
// at its name by then is not opened at all.
TEST_F(SharedFolder, TheJudgedFileIsOpenedForItsCopyOnlyWhileItsNameStillLeadsToIt) {
    write_bytes(home() / "id_key", "PRIVATE KEY");
    owned(home() / "id_key", saver, saver, 0600);
    const fs::path file = folder() / "main.py";
    struct Case {
        const char* name;
        std::function<void()> after_judging;
        const char* opened;  // what reading the opened file gives; nullptr: not opened
    };
    const Case cases[] = {
        {"unchanged", [] {}, "import app"},
        {"replaced", [&] { write_bytes(folder() / "new.py", "other"); fs::rename(folder() / "new.py", file); }, nullptr},
        {"a colleague's link to our key in its place",
         [&] { fs::remove(file); link((home() / "id_key").string(), file, colleague); }, nullptr},
        {"a FIFO in its place", [&] { fs::remove(file); mkfifo(file.c_str(), 0666); }, nullptr},
        {"gone", [&] { fs::remove(file); }, nullptr},
    };
    for (const Case& c : cases) {
        fs::remove(file);
        write_bytes(file, "import app");
        owned(file, saver, saver, 0644);
        // As root, who trusts only its own links and those of the owner of what they point at.
        const auto seen = [&] {
            const settings::JudgedFile judged = settings::judge_file(file);
            if (judged.verdict != settings::JudgedFile::Verdict::trusted) return std::string("not trusted");
            c.after_judging();
            const auto opened = settings::open_judged_file(file, judged.identity);
            if (!opened) return std::string("not opened");
            char buffer[64];
            const ssize_t size = pread(opened->descriptor(), buffer, sizeof buffer, 0);
            const int flags = fcntl(opened->descriptor(), F_GETFD);
            return std::string(buffer, size > 0 ? static_cast<std::size_t>(size) : 0) + " size " +
                   std::to_string(opened->size()) + ((flags & FD_CLOEXEC) ? " cloexec" : "");
        }();
        EXPECT_EQ(seen, c.opened ? std::string(c.opened) + " size 10 cloexec" : "not opened") << c.name;
        fs::remove(file);
    }
}

TEST_F(SharedFolder, UploadFolderReachedThroughAnUntrustedLinkCopiesNothingOfIt) {
    write_bytes(home() / "id_key", "PRIVATE KEY");
    owned(home() / "id_key", saver, saver, 0600);
    link("../home", folder() / "RP2040", colleague);

    const auto seen = testing_support::as_ordinary_user(ordinary_user, [&] { return upload_as_seen(folder() / "RP2040"); });
    ASSERT_TRUE(seen.has_value());
    const std::string why = distrusted(folder() / "RP2040");
    std::string expected = "warning Files Left Out: These files are not copied to the board:";
    for (const auto& entry : fs::directory_iterator(home())) {
        expected += "\n" + entry.path().filename().string() + ": " + why;
    }
    EXPECT_EQ(*seen, expected + "\nreset\nbox Success: All files uploaded successfully!\n");
}

}  // namespace
}  // namespace zelbrim
