/*
 * Answers the fixed application name and version as an ordered JSON object.
 */
#include "commands/app_info.hpp"

namespace qep::commands {

Answer app_info(Call&) {
  OrderedJson info = OrderedJson::object();
  info["name"] = kApplicationName;
  info["version"] = kApplicationVersion;
  return info;
}

}  // namespace qep::commands
