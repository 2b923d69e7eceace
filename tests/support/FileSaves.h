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
// stays (checked when running as root), and no temporary file is left behind. "" when it
// keeps them all, else one line per broken rule.
std::string SaveRuleBreaches(const std::function<void(const std::string&)>& ASave);

}  // namespace quorvel::testkit
