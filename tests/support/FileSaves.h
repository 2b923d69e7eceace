#pragma once
// Permissions and saves. CI runs as root, whom no file mode stops: a permission case runs in a
// child process that first drops to the user nobody.
#include <functional>
#include <string>

namespace quorvel::testkit {

// Runs AWork in a child process that, when it runs as root, first drops to the user nobody.
// The answer is AWork's ("" for success), what it raised, or what went wrong, also a crash of
// the child.
std::string AsNobody(const std::function<std::string()>& AWork);

// What ASave, which writes a complete file under the name it is given, does against the rules
// every save keeps: a private file stays private, a save through a symbolic link replaces the
// link's target, a read-only file is refused with its name and keeps its bytes, the owner
// stays (checked when running as root), a save that fails while writing (a full disk) keeps
// the old bytes, and no temporary file is left behind. The file names end with AExtension, for
// a save that picks its format by it; each file holds AOld before the save, for a save that
// reads its file first. "" when it keeps them all, else one line per broken rule.
std::string SaveRuleBreaches(const std::function<void(const std::string&)>& ASave, const std::string& AExtension = "",
                             const std::string& AOld = "the old content");

// Every entry of the zip archive AFile that does not read back, as "unreadable: <name>: <why>"
// each followed by ASeparator; empty when all read.
std::string UnreadableZipEntries(const std::string& AFile, const std::string& ASeparator);

}  // namespace quorvel::testkit
