// The table of the deliverable and study verbs the stand-in's parser is built from
// (runtime/core/academic_verbs.json), and the check of a call the core makes against it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"

inline const common::OJson& academic_verbs() {
  static const common::OJson verbs = [] {
    std::ifstream in(std::filesystem::path(VT_SOURCE_DIR) / "runtime/core/academic_verbs.json");
    std::stringstream text;
    text << in.rdbuf();
    return common::OJson::parse(text.str()).at("verbs");
  }();
  return verbs;
}

// What the stand-in's parser would refuse of `args` (the verb, then its options as
// "--name=value" or a bare "--flag"): an unknown verb or option, a value where none is taken or
// none where one is, a whole number that is not one, a required option left out.
inline std::vector<std::string> academic_call_faults(const std::vector<std::string>& args) {
  std::vector<std::string> faults;
  if (args.empty()) return {"no verb"};
  const common::OJson& verbs = academic_verbs();
  if (!verbs.contains(args[0])) return {args[0] + ": not a verb of the table"};
  const common::OJson& options = verbs.at(args[0]).at("options");
  std::vector<std::string> given;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::size_t eq = a.find('=');
    const std::string flag = a.substr(0, eq);
    given.push_back(flag);
    if (flag == "--config-stdin") {
      if (eq != std::string::npos) faults.push_back(a + ": takes no value");
      continue;
    }
    if (!options.contains(flag)) {
      faults.push_back(args[0] + ": " + flag + " is not an option of the table");
      continue;
    }
    const std::string kind = options.at(flag).get<std::string>();
    if ((kind == "flag") != (eq == std::string::npos))
      faults.push_back(a + (kind == "flag" ? ": takes no value" : ": needs a value"));
    if ((kind == "int" || kind == "optint") && eq != std::string::npos) {
      const std::string value = a.substr(eq + 1);
      const std::size_t digits = value.find_first_not_of("0123456789", value.starts_with('-'));
      if (value.empty() || value == "-" || digits != std::string::npos)
        faults.push_back(a + ": not a whole number");
    }
  }
  for (const auto& [flag, kind] : options.items()) {
    if (kind.get<std::string>() != "req" && kind.get<std::string>() != "int") continue;
    bool found = false;
    for (const std::string& g : given) found = found || g == flag;
    if (!found) faults.push_back(args[0] + ": " + flag + " is left out");
  }
  return faults;
}
