#pragma once
// The shell's operations the page may ask for, and the check of each call against an
// application's access list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"

namespace rowlark::shell {

// One permission group of the shell: every operation it knows (identifiers
// "group.operation") and the group's default set, the operations an application usually
// grants as a whole.
struct OperationGroup {
  std::string name;
  std::vector<std::string> operations;
  std::vector<std::string> default_set;
};

// The shell's catalogue, one entry per group, in a fixed order.
const std::vector<OperationGroup>& operation_catalogue();

// The group of that name, or null.
const OperationGroup* find_group(std::string_view name);

// Who makes a call: the label of its window and whether it shows the application's own page.
struct Caller {
  std::string window_label;
  bool local_content = false;
};

// Nothing when `caller` may run `operation`; otherwise the refusal text for the page.
std::optional<std::string> check_access(const AccessList& access, const std::string& operation,
                                        const Caller& caller);

}  // namespace rowlark::shell
