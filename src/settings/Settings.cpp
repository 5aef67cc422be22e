/*
 * Reads and writes string values under one key path of the registry store, through a RegistryStore
 * connection opened in the constructor. When opening fails the connection stays null, and every
 * method checks that first and gives a default, false or the open error. Typed reads go through
 * ReadSubKeyString and then tryReadSubKeyString, so integers, Booleans and three-state values are
 * all parsed from text. Typed writes turn their value into text and go through writeValue. Sub-key
 * paths are joined onto the bound key with a backslash, deletion refuses the root key and anything
 * above it, and window placement is kept as four integer values per form name.
 */
#include "settings/Settings.h"

#include "base/AsciiCase.h"
#include "base/NumberText.h"
#include "platform/RegistryStore.h"

namespace halcyra {

namespace {

// `path` without its leading "\" and with ASCII letters in lower case, for comparing key paths.
std::string foldedPath(std::string_view path) {
    // Only one leading backslash is dropped, so "\A\b" and "a\B" fold to the same text; only ASCII
    // letters are lowered.
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        out += static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    return out;
}

// Whether `path` names the program's root key or a key above it (the top key included).
bool isRootOrAbove(std::string_view path) {
    const std::string target = foldedPath(path);
    const std::string root = foldedPath(SettingsRootKey);
    // The top key folds to the empty text. Otherwise `target` is above the root when the root
    // starts with it plus a separator: with root "a\b\c", target "a\b" matches "a\b\", while
    // "a\bc" does not, because the added separator keeps a sibling with a shared prefix from
    // counting.
    return target.empty() || target == root || root.compare(0, target.size() + 1, target + "\\") == 0;
}

// The value name is "HY_" followed by the form's name and the part, e.g. "HY_frmMain_TOP" for a
// form named frmMain.
std::string placementName(const FormWindow& form, const char* part) {
    return "HY_" + form.name() + part;
}

} // namespace

// Leading blanks and a plus sign are accepted, so "  +12" gives 12; text that does not fit
// std::int32_t or holds anything else gives nothing.
std::optional<std::int32_t> integerFromText(std::string_view text) {
    return decimalInteger<std::int32_t>(text, {.leadingBlanks = true, .plusSign = true});
}

TSettings::TSettings(std::string_view Key) : m_key(Key) {
    // On failure m_registry stays null and m_openError keeps the reason, which later reads and
    // writes report.
    m_registry = RegistryStore::open(&m_openError);
}

TSettings::~TSettings() = default;

std::string TSettings::pathOf(std::string_view subKey) const {
    // An empty sub-key means the bound key itself; key "\a\b" with sub-key "c" gives "\a\b\c".
    return subKey.empty() ? m_key : m_key + "\\" + std::string(subKey);
}

SettingText TSettings::tryReadSubKeyString(std::string_view SubKey, std::string_view Name) const {
    SettingText out;
    if (!m_registry) {
        out.state = SettingState::Error;
        out.error = m_openError;
        return out;
    }
    // A status that is neither Error nor Ok, such as a missing key or value, leaves the state
    // Missing.
    const RegValueRead value = m_registry->queryValue(pathOf(SubKey), Name);
    if (value.status == RegStatus::Error) {
        out.state = SettingState::Error;
        out.error = m_registry->lastError();
        return out;
    }
    // Only REG_SZ and REG_EXPAND_SZ count as text; any other type reads as Missing, not Error.
    if (value.status != RegStatus::Ok || (value.type != REG_SZ && value.type != REG_EXPAND_SZ))
        return out;
    // The data is cut at its first NUL, which drops stored terminators. Text that is empty after
    // the cut stays Missing, so an empty stored string falls back to the caller's default.
    out.text = value.data.substr(0, value.data.find('\0'));
    if (!out.text.empty())
        out.state = SettingState::Value;
    return out;
}

SettingNames TSettings::trySubKeyNames() const {
    SettingNames out;
    if (!m_registry) {
        out.state = SettingState::Error;
        out.error = m_openError;
        return out;
    }
    RegNameList list = m_registry->subKeyNames(m_key);
    // A missing key, which is neither Ok nor Error, stays Missing, so it can be told apart from a
    // key with no sub-keys, which is Value with an empty list.
    if (list.status == RegStatus::Ok) {
        out.state = SettingState::Value;
        out.names = std::move(list.names);
    } else if (list.status == RegStatus::Error) {
        out.state = SettingState::Error;
        out.error = m_registry->lastError();
    }
    return out;
}

std::optional<std::int64_t> TSettings::storeVersion() const {
    if (!m_registry)
        return std::nullopt;
    // The version is asked of the store on every call; nothing here caches it.
    return m_registry->dataVersion();
}

std::string TSettings::ReadSubKeyString(std::string_view SubKey, std::string_view Name,
                                        std::string_view Default) const {
    SettingText value = tryReadSubKeyString(SubKey, Name);
    // Only the Value state yields stored text; Missing and Error both give Default.
    return value.state == SettingState::Value ? std::move(value.text) : std::string(Default);
}

std::string TSettings::ReadStringDef(std::string_view Name, std::string_view Default) const {
    return ReadSubKeyString({}, Name, Default);
}

std::string TSettings::ReadString(std::string_view Name) const {
    return ReadStringDef(Name, {});
}

std::int32_t TSettings::ReadSubKeyInteger(std::string_view SubKey, std::string_view Name,
                                          std::int32_t Default) const {
    // The default is passed on as its own decimal text, so a missing value parses back to Default;
    // stored text that does not parse, e.g. "abc", also gives Default through value_or.
    return integerFromText(ReadSubKeyString(SubKey, Name, std::to_string(Default))).value_or(Default);
}

std::int32_t TSettings::ReadIntegerDef(std::string_view Name, std::int32_t Default) const {
    return ReadSubKeyInteger({}, Name, Default);
}

std::int32_t TSettings::ReadInteger(std::string_view Name) const {
    // With -1 as the default, an absent value can be told from any stored non-negative number,
    // which ReadFormPlacement relies on.
    return ReadIntegerDef(Name, -1);
}

bool TSettings::ReadSubKeyBool(std::string_view SubKey, std::string_view Name, bool Default) const {
    // The empty default never equals "Y" or "N", so a missing value falls to `Default`. The
    // comparison is case-sensitive, so "y" also gives `Default`.
    const std::string text = ReadSubKeyString(SubKey, Name, {});
    if (text == "Y")
        return true;
    if (text == "N")
        return false;
    return Default;
}

bool TSettings::ReadBoolDef(std::string_view Name, bool Default) const {
    return ReadSubKeyBool({}, Name, Default);
}

bool TSettings::ReadBool(std::string_view Name) const {
    return ReadBoolDef(Name, false);
}

std::uint8_t TSettings::ReadSubKeyTriState(std::string_view SubKey, std::string_view Name,
                                           std::uint8_t Default) const {
    const std::string text = ReadSubKeyString(SubKey, Name, {});
    if (text == "Y")
        return 1;
    if (text == "N")
        return 0;
    if (text == "G")
        return 2;
    return Default;
}

std::uint8_t TSettings::ReadTriStateDef(std::string_view Name, std::uint8_t Default) const {
    return ReadSubKeyTriState({}, Name, Default);
}

std::uint8_t TSettings::ReadTriState(std::string_view Name) const {
    return ReadTriStateDef(Name, 0);
}

bool TSettings::WriteString(std::string_view Name, std::string_view Value) {
    return writeValue(Name, Value, true);
}

// Differs from WriteString only in not creating the key.
bool TSettings::UpdateString(std::string_view Name, std::string_view Value) {
    return writeValue(Name, Value, false);
}

bool TSettings::writeValue(std::string_view name, std::string_view value, bool createKey) {
    if (!m_registry) {
        m_writeError = m_openError;
        return false;
    }
    // createAndSetValue makes any missing keys on the way; setString needs the key to exist and
    // reports NotFound otherwise.
    const RegStatus status = createKey ? m_registry->createAndSetValue(m_key, name, REG_SZ, value)
                                       : m_registry->setString(m_key, name, value);
    // m_writeError is set only on failure, so after a success it still holds the reason of the
    // last failed write.
    switch (status) {
    case RegStatus::Ok:
        return true;
    case RegStatus::Error:
        m_writeError = m_registry->lastError();
        break;
    // NotFound while creating the key was asked for falls through to the same message as Invalid.
    case RegStatus::NotFound:
        if (!createKey) {
            m_writeError = "The settings key \"" + m_key + "\" no longer exists.";
            break;
        }
        [[fallthrough]];
    case RegStatus::Invalid:
        m_writeError =
            "The settings key \"" + m_key + "\" cannot hold the value \"" + std::string(name) + "\".";
        break;
    }
    return false;
}

bool TSettings::WriteInteger(std::string_view Name, std::int32_t Value) {
    return WriteString(Name, std::to_string(Value));
}

bool TSettings::WriteBool(std::string_view Name, bool Value) {
    return WriteString(Name, Value ? "Y" : "N");
}

bool TSettings::WriteTriState(std::string_view Name, std::uint8_t Value) {
    // Values other than 0 and 1 are stored as "G", which ReadTriState reads back as 2, so 7 comes
    // back as 2.
    return WriteString(Name, Value == 1 ? "Y" : Value == 0 ? "N" : "G");
}

bool TSettings::GetSubKeyNames(std::vector<std::string>& List) const {
    if (!m_registry)
        return false;
    RegNameList names = m_registry->subKeyNames(m_key);
    // An empty list returns false just as a failure does, and `List` keeps its earlier contents in
    // both cases.
    if (names.status != RegStatus::Ok || names.names.empty())
        return false;
    List = std::move(names.names);
    return true;
}

bool TSettings::SubKeyExists(std::string_view Name) const {
    return m_registry && m_registry->keyExists(m_key + "\\" + std::string(Name)) == RegStatus::Ok;
}

bool TSettings::DeleteSubKey(std::string_view Name) {
    const std::string path = pathOf(Name);
    // The guard tests the joined path, so an empty `Name` deletes the bound key itself unless that
    // is the root key or above it.
    if (!m_registry || isRootOrAbove(path))
        return false;
    return m_registry->deleteKeyTree(path) == RegStatus::Ok;
}

bool TSettings::GetValueNames(std::string_view SubKey, std::vector<std::string>& List) const {
    if (!m_registry)
        return false;
    RegNameList names = m_registry->valueNames(pathOf(SubKey));
    if (names.status != RegStatus::Ok)
        return false;
    List = std::move(names.names);
    return true;
}

bool TSettings::DeleteValue(std::string_view Name) {
    return m_registry && m_registry->deleteValue(m_key, Name) == RegStatus::Ok;
}

std::string TSettings::KeyName() const {
    std::string path = m_key;
    std::string stored;
    // The stored spelling replaces m_key only when the store can report it; the last component is
    // taken after that, e.g. "\a\Profile One" gives "Profile One".
    if (m_registry && m_registry->storedPath(m_key, stored) == RegStatus::Ok)
        path = std::move(stored);
    const auto cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool TSettings::CopySubKey(std::string_view Source, std::string_view Dest, bool Move) {
    if (!m_registry)
        return false;
    return m_registry->copyKeyTree(m_key + "\\" + std::string(Source), m_key + "\\" + std::string(Dest),
                                   Move) == RegStatus::Ok;
}

bool TSettings::IsValidName(std::string_view Name) {
    for (char c : Name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so non-ASCII names are accepted; the empty text passes because
        // the loop never runs.
        if (byte < 0x20 || byte == 0x7F)
            return false;
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

void TSettings::ReadFormPlacement(FormWindow& Form) const {
    // Auto-scroll is turned off before anything else, whichever way the method ends.
    Form.setAutoScroll(false);
    ScreenRect bounds;
    // ReadInteger gives -1 for a missing or unparsable value, so a window that was never saved is
    // centred.
    bounds.top = ReadInteger(placementName(Form, "_TOP"));
    if (bounds.top < 0) {
        Form.centreOnScreen();
        return;
    }
    bounds.left = ReadInteger(placementName(Form, "_LEFT"));
    bounds.width = ReadInteger(placementName(Form, "_WIDTH"));
    bounds.height = ReadInteger(placementName(Form, "_HEIGHT"));
    // Left is not range-checked; touchesAnyScreen alone decides whether bounds at a negative left
    // are usable. A saved width of 0 leads to centring.
    if (bounds.width <= 0 || bounds.height <= 0 || !Form.touchesAnyScreen(bounds)) {
        Form.centreOnScreen();
        return;
    }
    Form.setBounds(bounds);
}

void TSettings::WriteFormPlacement(const FormWindow& Form) {
    const ScreenRect bounds = Form.bounds();
    // Each value is written on its own; if one write fails, the ones before it stay stored.
    WriteInteger(placementName(Form, "_TOP"), bounds.top);
    WriteInteger(placementName(Form, "_LEFT"), bounds.left);
    WriteInteger(placementName(Form, "_WIDTH"), bounds.width);
    WriteInteger(placementName(Form, "_HEIGHT"), bounds.height);
}

void TSettings::LoadFormPlacement(std::string_view Key, FormWindow& Form) {
    // A temporary object opens the store for this one call and drops the connection when the
    // statement ends.
    TSettings(Key).ReadFormPlacement(Form);
}

void TSettings::SaveFormPlacement(std::string_view Key, const FormWindow& Form) {
    TSettings(Key).WriteFormPlacement(Form);
}

} // namespace halcyra
