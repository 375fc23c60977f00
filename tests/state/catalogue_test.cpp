/*
 * Checks how the built-in model plans are derived from one set of provider settings, and how the
 * older single-plan fields follow the active plan. default_profiles_from returns the active id
 * with the list, whose first entry is the primary plan built from the input. Its provider and
 * address decide the name, mode and key requirement, and which other plans join it. The final test
 * holds the generated names against a table shared with the interface.
 */
#include "state/catalogue.h"
#include "state/host_scope.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "../support/shared_table.h"

namespace {

// Keeps list order, so comparing the result checks the order of the plans as well as their
// presence.
std::vector<std::string> ids(const std::vector<state::ModelProfile>& plans) {
  std::vector<std::string> out;
  for (const auto& p : plans) out.push_back(p.id);
  return out;
}

// Returns nullptr for a missing id, which lets a test assert that a plan was left out. The pointer
// refers into the vector and is valid only while that vector is unchanged.
const state::ModelProfile* find(const std::vector<state::ModelProfile>& plans,
                                const std::string& id) {
  auto it = std::find_if(plans.begin(), plans.end(), [&](auto& p) { return p.id == id; });
  return it == plans.end() ? nullptr : &*it;
}

TEST(Catalogue, TheDefaultAddressScopeIsWhatTheRuleSays) {
  // The scope is a constant of its own beside the address, so changing one without the other fails
  // here.
  EXPECT_EQ(state::classify_host_scope(state::kDashscopeBaseUrl), state::kDashscopeBaseUrlScope);
}

TEST(Catalogue, DefaultsGiveFivePlansWithThePrimaryOnDashscope) {
  auto [active, plans] = state::default_profiles_from({.provider = "qwen_dashscope",
                                                       .vlm_model = "qwen3-vl-plus",
                                                       .llm_model = "qwen-plus",
                                                       .base_url = state::kDashscopeBaseUrl,
                                                       .api_key = ""});
  EXPECT_EQ(active, "prof_primary");
  EXPECT_EQ(ids(plans),
            (std::vector<std::string>{"prof_primary", "prof_deepseek_byok", "prof_ollama",
                                      "prof_lmstudio", "prof_vantrel_saas"}));
  EXPECT_EQ(plans[0].name, "阿里云百炼 Qwen3-VL（推荐 BYOK）");
  EXPECT_EQ(plans[0].mode, "byok");
  EXPECT_TRUE(plans[0].requires_api_key);
  const auto* saas = find(plans, "prof_vantrel_saas");
  ASSERT_NE(saas, nullptr);
  EXPECT_EQ(saas->mode, "saas");
  EXPECT_EQ(saas->provider, "saas");
  EXPECT_EQ(saas->vlm_model, "pm-vision-pro");
  EXPECT_EQ(saas->llm_model, "pm-academic-pro");
  EXPECT_FALSE(saas->requires_api_key);
  // Plans other than the primary start with no key; the user has to enter one for each plan that
  // needs it.
  for (const auto& p : plans)
    if (p.id != "prof_primary") {
      EXPECT_TRUE(p.api_key.empty()) << p.id;
    }
}

TEST(Catalogue, PrimaryPlanNamesModesAndSkips) {
  {
    // The provider is recognised despite its capitals. The primary uses a proxy address here, and
    // the separate DeepSeek plan stays in the list; a Dashscope plan is added because the primary
    // is not one.
    auto [active, plans] = state::default_profiles_from({.provider = "DeepSeek",
                                                         .vlm_model = "m",
                                                         .llm_model = "",
                                                         .base_url = "https://proxy.example/v1",
                                                         .api_key = "k"});
    EXPECT_EQ(plans[0].name, "DeepSeek 官方（BYOK）");
    EXPECT_EQ(plans[0].api_key, "k");
    EXPECT_NE(find(plans, "prof_deepseek_byok"), nullptr);
    EXPECT_NE(find(plans, "prof_dashscope_qwen3vl"), nullptr);
  }
  {
    // A loopback address makes the plan local with no key needed. The primary already is the
    // Ollama plan, so the built-in one is left out instead of appearing twice.
    auto [active, plans] = state::default_profiles_from({.provider = "ollama",
                                                         .vlm_model = "qwen2.5vl:7b",
                                                         .llm_model = "",
                                                         .base_url = "http://127.0.0.1:11434/v1",
                                                         .api_key = ""});
    EXPECT_EQ(plans[0].name, "本机模型（ollama）");
    EXPECT_EQ(plans[0].mode, "local");
    EXPECT_FALSE(plans[0].requires_api_key);
    EXPECT_EQ(find(plans, "prof_ollama"), nullptr);
  }
  {
    auto [active, plans] = state::default_profiles_from({.provider = "vllm",
                                                         .vlm_model = "m",
                                                         .llm_model = "",
                                                         .base_url = "http://10.1.2.3:8000/v1",
                                                         .api_key = ""});
    EXPECT_EQ(plans[0].name, "默认方案（vllm）");
    EXPECT_EQ(plans[0].mode, "on_premise");
    EXPECT_FALSE(plans[0].requires_api_key);
  }
  {
    auto [active, plans] = state::default_profiles_from({.provider = "custom",
                                                         .vlm_model = "m",
                                                         .llm_model = "",
                                                         .base_url = "http://gpu.example:12345/v1",
                                                         .api_key = ""});
    EXPECT_EQ(find(plans, "prof_lmstudio"), nullptr);
    EXPECT_EQ(plans[0].name, "默认方案（custom）");
  }
  {
    // The provider is unknown, but the address belongs to Dashscope, and that is enough to give
    // the plan its Dashscope name.
    auto [active, plans] = state::default_profiles_from(
        {.provider = "other",
         .vlm_model = "m",
         .llm_model = "",
         .base_url = "https://dashscope.aliyuncs.com/compatible-mode/v1",
         .api_key = ""});
    EXPECT_EQ(plans[0].name, "阿里云百炼 Qwen3-VL（推荐 BYOK）");
  }
}

TEST(Catalogue, MirrorCopiesTheActivePlanElseTheFirst) {
  state::VlmSettings s = state::VlmSettings::defaults();
  // Index 1 is the DeepSeek plan in the default order, so this key should appear in the mirrored
  // fields once that plan is active.
  s.profiles[1].api_key = "sk-deep";
  s.active_profile_id = "prof_deepseek_byok";
  state::sync_legacy_fields_from_active(s);
  EXPECT_EQ(s.provider, "deepseek");
  EXPECT_EQ(s.model, "deepseek-flash");
  EXPECT_EQ(s.base_url, "https://api.deepseek.com");
  EXPECT_EQ(s.api_key, "sk-deep");

  // An id that matches no plan is itself rewritten to the first plan's id, and the mirrored
  // provider changes from deepseek back to qwen_dashscope.
  s.active_profile_id = "nope";
  state::sync_legacy_fields_from_active(s);
  EXPECT_EQ(s.active_profile_id, "prof_primary");
  EXPECT_EQ(s.provider, "qwen_dashscope");

  // With no plans there is nothing to copy or fall back to, so the unknown id stays and the
  // provider keeps its value from the previous sync.
  s.profiles.clear();
  s.active_profile_id = "kept";
  state::sync_legacy_fields_from_active(s);
  EXPECT_EQ(s.active_profile_id, "kept");
  EXPECT_EQ(s.provider, "qwen_dashscope");
}

}  // namespace

namespace {

// The interface shows the built-in plans' names in its own language by this list.
TEST(Catalogue, EveryBuiltInNameIsListedForTheInterface) {
  // at() throws if the table has no names entry, so a damaged table fails the test rather than
  // passing as an empty list.
  const auto listed =
      shared_table("builtin_plan_names.json").at("names").get<std::vector<std::string>>();
  struct Case {
    const char* provider;
    const char* base_url;
  };
  // The ollama rows vary only the address: two loopback ports, a private host and a public one.
  // Names depend on where the address points as well as on the provider, so one row per provider
  // would miss some.
  const Case cases[] = {
      {"qwen_dashscope", state::kDashscopeBaseUrl}, {"deepseek", state::kDeepseekBaseUrl},
      {"ollama", "http://127.0.0.1:11434/v1"},      {"ollama", "http://127.0.0.1:8080/v1"},
      {"ollama", "http://10.0.0.7:8000/v1"},        {"ollama", "https://api.example.org/v1"},
  };
  for (const Case& c : cases) {
    auto [active, plans] = state::default_profiles_from({.provider = c.provider,
                                                         .vlm_model = "m",
                                                         .llm_model = "",
                                                         .base_url = c.base_url,
                                                         .api_key = ""});
    for (const auto& p : plans)
      EXPECT_NE(std::find(listed.begin(), listed.end(), p.name), listed.end())
          << p.name << " (" << c.provider << ", " << c.base_url << ")";
  }
  // These two plans are also built directly, outside default_profiles_from, so their names are
  // checked separately from the rows above.
  EXPECT_NE(std::find(listed.begin(), listed.end(), state::dashscope_plan().name), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), state::managed_plan().name), listed.end());
}

}  // namespace
