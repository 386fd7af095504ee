/*
 * Sorts the listed names into files to copy and files to leave out, judging each at the path its
 * copy will read, and words the warning about those left out.
 */
#include "board/upload_entries.h"


namespace zelbrim::board {

UploadEntries choose_entries(const UploadTarget& target, const std::vector<std::string>& names) {
    UploadEntries entries;
    for (const std::string& name : names) {
        const settings::JudgedFile judged = settings::judge_file(local_path(target, name));
        switch (judged.verdict) {
            case settings::JudgedFile::Verdict::trusted:
                entries.to_copy.push_back(name);
                // Pushed together with the name, so identities[i] belongs to to_copy[i]; the run
                // reads both lists by one index.
                entries.identities.push_back(judged.identity);
                break;
            case settings::JudgedFile::Verdict::refused: entries.left_out.push_back({name, *judged.why}); break;
            case settings::JudgedFile::Verdict::not_a_file: break;
        }
    }
    return entries;
}

std::string left_out_text(const std::vector<LeftOut>& left_out) {
    std::string text = "These files are not copied to the board:";
    for (const LeftOut& file : left_out) text += "\n" + file.name + ": " + file.reason;
    return text;
}

}  // namespace zelbrim::board
