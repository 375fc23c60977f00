// Every key the interface keeps in the web view's storage, in one place. Versioned names beginning
// `pm_`; a change of a stored value's shape gets a new version rather than a migration.

// Frame (language, theme, serif prose).
export const UI_LANG_KEY = 'pm_ui_lang_v1';
export const THEME_MODE_KEY = 'pm_theme_mode_v1';
export const SERIF_PROSE_KEY = 'pm_serif_prose_v1';

// Settings dialog.
export const ENTERPRISE_FIRM_ENABLED_KEY = 'pm_enterprise_firm_enabled_v1';

// Project bar.
export const COLLAPSED_CASE_GROUPS_KEY = 'pm_collapsed_case_groups_v1';

// Sources sidebar and reader.
export const SIDEBAR_SEARCH_SCOPE_KEY = 'pm_sidebar_search_scope_v1';
export const READER_PANE_MODE_KEY = 'pm_reader_pane_mode_v1';
export const READER_SPLIT_PCT_KEY = 'pm_reader_split_pct_v1';
export const READER_TRANS_MODE_KEY = 'pm_reader_trans_mode_v1';

// Research chat; the per-project key is the prefix followed by the project id.
export const CHAT_PREFIX_KEY = 'pm_chat_v1_';
export const CHAT_WIDTH_KEY = 'pm_chat_width_v1';
export const CHAT_SEND_KEY_KEY = 'pm_chat_send_key_v1';

// Organizer.
export const ORGANIZE_SPLIT_PCT_KEY = 'pm_organize_split_pct_v1';

// Session storage of the tab: the project it has open, which a reload of the tab opens again.
export const ACTIVE_CASE_KEY = 'pm_active_case_v1';

// Browser bridge only (session storage): the page token that came with the address.
export const BRIDGE_TOKEN_KEY = 'pm_bridge_token_v1';

