/*
 * Tests the settings layer, TSettings, over the store that RegistryStore opens for the test's
 * home. The tests cover how values are encoded as text and read back, and which defaults stand in
 * for missing, empty or foreign values. They also cover enumeration order, case-insensitive key
 * and value names, and deleting, copying and renaming subtrees. Further tests check that several
 * objects and several processes see each other's writes, and how locked or unusable databases are
 * reported. The last tests save and restore window placement through FakeForm, which stands for
 * one 1920 by 1080 screen.
 */
#include "settings/Settings.h"

#include "../platform/TestHome.h"
#include "platform/RegistryStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace halcyra;
using halcyra::testing::failFromWrite;
using halcyra::testing::HeldLock;
using halcyra::testing::ScopedStoreOptions;
using halcyra::testing::TestHome;

namespace {

using Names = std::vector<std::string>;

const std::string kRoot(SettingsRootKey);
// A profile key is one backslash-separated level below the root.
const std::string kDaily = kRoot + "\\Daily";

class SettingsTest : public ::testing::Test {
protected:
    // Direct access to the store, for values TSettings never writes itself.
    RegistryStore& store() {
        // Opened on first use only, so tests that never need raw values never open it here.
        if (!m_store)
            m_store = RegistryStore::open();
        return *m_store;
    }

    // Declared before m_store, so it is destroyed after it: members are destroyed in reverse
    // order, which closes the store first.
    TestHome m_home;
    std::unique_ptr<RegistryStore> m_store;
};

// Only spaces may lead, then one optional sign, then decimal digits with any number of leading
// zeros. The value must fit a 32-bit int. Tabs, trailing blanks, hex, exponents and non-ASCII
// input all give nullopt.
TEST_F(SettingsTest, IntegerTextAcceptsBlanksSignAndDigitsThatFit) {
    EXPECT_EQ(integerFromText("42"), 42);
    EXPECT_EQ(integerFromText("   -5"), -5);
    EXPECT_EQ(integerFromText("+7"), 7);
    EXPECT_EQ(integerFromText("00000000000000000012"), 12);
    EXPECT_EQ(integerFromText("2147483647"), 2147483647);
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before it is
    // negated.
    EXPECT_EQ(integerFromText("-2147483648"), -2147483647 - 1);
    for (const char* bad : {"", " ", "-", "+", "2147483648", "-2147483649", "99999999999999999999", "12abc",
                            "4 2", "42 ", "\t5", "0x10", "$10", "--1", "1e3", "\xD9\xA3"})
        EXPECT_EQ(integerFromText(bad), std::nullopt) << bad;
}

// Every value is stored as REG_SZ text. Integers are stored in decimal and bools as Y or N. A
// tri-state 1 is stored as Y, 0 as N, and any other number (5 here) as G, which reads back as 2.
TEST_F(SettingsTest, ValuesAreStoredAsTextInTheirEncodings) {
    TSettings s(kDaily);
    s.WriteString("Source", "/home/u/");
    s.WriteInteger("Count", -5);
    s.WriteBool("On", true);
    s.WriteBool("Off", false);
    s.WriteTriState("Yes", 1);
    s.WriteTriState("No", 0);
    s.WriteTriState("Grey", 5);
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"Source", "/home/u/"},
                                                                                     {"Count", "-5"},
                                                                                     {"On", "Y"},
                                                                                     {"Off", "N"},
                                                                                     {"Yes", "Y"},
                                                                                     {"No", "N"},
                                                                                     {"Grey", "G"}}) {
        const RegValueRead value = store().queryValue(kDaily, name);
        EXPECT_EQ(value.type, REG_SZ) << name;
        EXPECT_EQ(value.data, text) << name;
    }
    EXPECT_EQ(s.ReadString("Source"), "/home/u/");
    EXPECT_EQ(s.ReadInteger("Count"), -5);
    EXPECT_TRUE(s.ReadBool("On"));
    EXPECT_FALSE(s.ReadBoolDef("Off", true));
    EXPECT_EQ(s.ReadTriState("Grey"), 2);
    EXPECT_EQ(s.ReadTriStateDef("No", 2), 0);
    EXPECT_EQ(s.ReadTriState("Yes"), 1);
}

// The plain readers default to "", -1, false and 0. An empty stored string counts as missing, so
// the Def reader returns its default.
TEST_F(SettingsTest, MissingEmptyOrForeignValuesGiveTheDefault) {
    TSettings s(kDaily);
    s.WriteString("FileMasks", "");
    EXPECT_EQ(s.ReadStringDef("FileMasks", "*.*"), "*.*");
    EXPECT_EQ(s.ReadStringDef("Absent", "*.*"), "*.*");
    EXPECT_EQ(s.ReadString("Absent"), "");
    EXPECT_EQ(s.ReadInteger("Absent"), -1);
    EXPECT_FALSE(s.ReadBool("Absent"));
    EXPECT_EQ(s.ReadTriState("Absent"), 0);
    EXPECT_EQ(TSettings(kRoot + "\\Nobody").ReadIntegerDef("x", 9), 9);

    // Only the exact letters Y and N are recognised. Lowercase, words, digits or a leading blank
    // give the default, for both bool and tri-state reads.
    for (const char* text : {"y", "Yes", "1", " Y", "n"}) {
        s.WriteString("Flag", text);
        EXPECT_FALSE(s.ReadBool("Flag")) << text;
        EXPECT_TRUE(s.ReadBoolDef("Flag", true)) << text;
        EXPECT_EQ(s.ReadTriStateDef("Flag", 7), 7) << text;
    }
    s.WriteString("Number", "12abc");
    EXPECT_EQ(s.ReadIntegerDef("Number", 3), 3);
    // Leading spaces are accepted here, the same as integerFromText accepts them.
    s.WriteString("Number", " -5");
    EXPECT_EQ(s.ReadIntegerDef("Number", 3), -5);

    // Only string values are read; an expandable string as it is stored; the text ends at a NUL.
    ASSERT_EQ(store().setDword(kDaily, "Dword", 42), RegStatus::Ok);
    ASSERT_EQ(store().setValue(kDaily, "Binary", REG_BINARY, "Y"), RegStatus::Ok);
    ASSERT_EQ(store().setString(kDaily, "Expand", "$HOME/x", REG_EXPAND_SZ), RegStatus::Ok);
    ASSERT_EQ(store().setString(kDaily, "Nul", std::string("abc\0def", 7)), RegStatus::Ok);
    ASSERT_EQ(store().setString(kDaily, "LeadingNul", std::string("\0abc", 4)), RegStatus::Ok);
    // A DWORD is not text, so the default is returned.
    EXPECT_EQ(s.ReadIntegerDef("Dword", 5), 5);
    EXPECT_FALSE(s.ReadBool("Binary"));
    EXPECT_EQ(s.ReadString("Expand"), "$HOME/x");
    EXPECT_EQ(s.ReadString("Nul"), "abc");
    EXPECT_EQ(s.ReadStringDef("LeadingNul", "d"), "d");
}

// Both the sub-key name and the value name match in any letter case. "S" is not an integer, so the
// integer read gives the default 4. A stored true reads as tri-state 1 because both are stored as
// Y.
TEST_F(SettingsTest, SubKeyReadsLookBelowTheKey) {
    TSettings(kDaily).WriteString("Type", "S");
    TSettings root(kRoot);
    EXPECT_EQ(root.ReadSubKeyString("Daily", "Type", "?"), "S");
    EXPECT_EQ(root.ReadSubKeyString("DAILY", "TYPE", "?"), "S");
    EXPECT_EQ(root.ReadSubKeyString("Weekly", "Type", "?"), "?");
    EXPECT_EQ(root.ReadSubKeyInteger("Daily", "Type", 4), 4);
    TSettings(kDaily).WriteBool("B", true);
    EXPECT_TRUE(root.ReadSubKeyBool("Daily", "B", false));
    EXPECT_EQ(root.ReadSubKeyTriState("Daily", "B", 0), 1);
}

TEST_F(SettingsTest, ProfileListIsCaseInsensitiveOrderAndUntouchedWhenEmpty) {
    TSettings root(kRoot);
    root.WriteString("ProgramWide", "x"); // values are not profiles
    Names list{"kept"};
    // Returns false and leaves the caller's list as it was when there are no sub-keys. Plain
    // values on the key are not counted as sub-keys.
    EXPECT_FALSE(root.GetSubKeyNames(list));
    EXPECT_EQ(list, Names{"kept"});
    EXPECT_FALSE(TSettings("\\Nowhere").GetSubKeyNames(list));
    for (const char* name : {"weekly", "Daily", "archive", "Zed"})
        TSettings(kRoot + "\\" + name).WriteString("Type", "S");
    EXPECT_TRUE(root.GetSubKeyNames(list));
    // Sorted without regard to letter case, so "archive" comes before "Daily".
    EXPECT_EQ(list, (Names{"archive", "Daily", "weekly", "Zed"}));
    EXPECT_TRUE(root.SubKeyExists("DAILY"));
    EXPECT_FALSE(root.SubKeyExists("Monthly"));
    EXPECT_FALSE(root.SubKeyExists(""));
}

TEST_F(SettingsTest, ValueNamesInCreationOrder) {
    TSettings s(kDaily);
    s.WriteString("Source", "a");
    s.WriteString("Dest", "b");
    // Writing "SOURCE" overwrites the existing "Source" in place: no new name is added, and the
    // first spelling is kept.
    s.WriteString("SOURCE", "c");
    Names list{"old"};
    // An empty first argument lists this key's own values. A name lists that sub-key's values,
    // matched in any case.
    EXPECT_TRUE(s.GetValueNames("", list));
    EXPECT_EQ(list, (Names{"Source", "Dest"}));
    EXPECT_TRUE(TSettings(kRoot).GetValueNames("daily", list));
    EXPECT_EQ(list, (Names{"Source", "Dest"}));
    TSettings(kRoot + "\\Empty").WriteString("x", "1");
    EXPECT_TRUE(TSettings(kRoot + "\\Empty").DeleteValue("X"));
    EXPECT_TRUE(TSettings(kRoot).GetValueNames("Empty", list));
    // A key that exists with no values gives true and an empty list. A missing key gives false and
    // leaves the list untouched.
    EXPECT_TRUE(list.empty());
    list = {"old"};
    EXPECT_FALSE(TSettings(kRoot).GetValueNames("Missing", list));
    EXPECT_EQ(list, Names{"old"});

    // Deleting a value matches in any case and returns false once the value is gone.
    EXPECT_TRUE(s.DeleteValue("dest"));
    EXPECT_FALSE(s.DeleteValue("dest"));
    EXPECT_FALSE(TSettings(kRoot + "\\Missing").DeleteValue("Dest"));
    EXPECT_FALSE(store().keyExists(kRoot + "\\Missing") == RegStatus::Ok); // not created by the attempt
}

TEST_F(SettingsTest, KeyNameIsTheStoredSpelling) {
    EXPECT_EQ(TSettings(kRoot).KeyName(), "Halcyra");
    EXPECT_EQ(TSettings(kDaily).KeyName(), "Daily");
    TSettings(kDaily).WriteString("Type", "S");
    // An existing key reports its stored spelling; Key() keeps the path exactly as it was given.
    EXPECT_EQ(TSettings(kRoot + "\\daily").KeyName(), "Daily");
    EXPECT_EQ(TSettings(kRoot + "\\DAILY").Key(), kRoot + "\\DAILY");
    // A colon is part of a name: "x:y" never stands for profile "y".
    TSettings(kRoot + "\\x:y").WriteString("Type", "S");
    EXPECT_EQ(TSettings(kRoot + "\\X:Y").KeyName(), "x:y");
    EXPECT_EQ(TSettings(kRoot + "\\a:b").KeyName(), "a:b");
}

// The empty string, names made only of dots, and non-ASCII bytes are all accepted. Separators, the
// colon, wildcards, quotes, angle brackets, the pipe and control characters including 0x7F are
// rejected.
TEST_F(SettingsTest, ProfileNamesRejectSeparatorsWildcardsAndControlCharacters) {
    for (const char* good : {"", "Daily", " spaced ", "...", "..",
                             "\xC3\x9C"
                             "ber",
                             "a.b-c_d (1)"})
        EXPECT_TRUE(TSettings::IsValidName(good)) << good;
    for (const char* bad :
         {"a\\b", "a/b", "a:b", "a*", "a?", "a\"b", "<a", "a>", "a|b", "a\tb", "a\nb", "\r", "\x1F", "a\x7F"})
        EXPECT_FALSE(TSettings::IsValidName(bad)) << bad;
    // Built with an explicit length of 3, because a literal would stop at the NUL.
    EXPECT_FALSE(TSettings::IsValidName(std::string("a\0b", 3)));
    EXPECT_TRUE(TSettings::IsValidName(std::string(1000, 'x')));
}

TEST_F(SettingsTest, DeleteSubKeyRemovesAProfileWithItsSubtreeButNeverTheRoot) {
    TSettings root(kRoot);
    root.WriteString("ProgramWide", "kept");
    TSettings(kDaily + "\\Nested").WriteString("v", "1");
    TSettings(kDaily).WriteString("Type", "S");
    TSettings(kRoot + "\\Weekly").WriteString("Type", "S");
    TSettings daily(kDaily);

    // Removes the profile with its nested sub-key, matched in any case.
    EXPECT_TRUE(root.DeleteSubKey("daily"));
    EXPECT_FALSE(daily.UpdateString("Type", "T")); // a run's bookkeeping never brings a deleted profile back
    // An object still open on the deleted key fails its writes and names the missing key in
    // WriteError.
    EXPECT_EQ(daily.WriteError(), "The settings key \"" + kDaily + "\" no longer exists.");
    EXPECT_FALSE(root.SubKeyExists("Daily"));
    EXPECT_FALSE(root.DeleteSubKey("Daily"));
    // An empty name deletes the object's own key.
    EXPECT_TRUE(TSettings(kRoot + "\\Weekly").DeleteSubKey(""));
    EXPECT_FALSE(root.SubKeyExists("Weekly"));

    // Each of these deletions is refused, including those spelled in another letter case. The
    // root's own value survives.
    EXPECT_FALSE(root.DeleteSubKey(""));
    EXPECT_FALSE(TSettings("\\SOFTWARE\\orrendalesoftware").DeleteSubKey(""));
    EXPECT_FALSE(TSettings("\\Software").DeleteSubKey("OrrendaleSoftware"));
    EXPECT_FALSE(TSettings("\\").DeleteSubKey("Software"));
    EXPECT_FALSE(TSettings("\\").DeleteSubKey(""));
    EXPECT_EQ(root.ReadString("ProgramWide"), "kept");

    TSettings("\\Software\\Other").WriteString("v", "1"); // a sibling of the program's tree is not protected
    EXPECT_TRUE(TSettings("\\Software").DeleteSubKey("Other"));
}

TEST_F(SettingsTest, RenameKeepsEveryValueAndSubKey) {
    TSettings(kDaily).WriteString("Source", "/src/");
    TSettings(kDaily).WriteInteger("Count", 3);
    ASSERT_EQ(store().setValue(kDaily, "Blob", REG_BINARY, std::string("\0\xFF", 2)), RegStatus::Ok);
    ASSERT_EQ(store().setDword(kDaily, "Dword", 7), RegStatus::Ok);
    TSettings(kDaily + "\\Sub").WriteString("v", "deep");

    TSettings root(kRoot);
    // A true third argument removes the source after copying, which makes this a rename. Value
    // order, binary data, DWORD types and sub-keys all carry over.
    ASSERT_TRUE(root.CopySubKey("Daily", "Nightly", true));
    EXPECT_FALSE(root.SubKeyExists("Daily"));
    TSettings nightly(kRoot + "\\Nightly");
    Names names;
    ASSERT_TRUE(nightly.GetValueNames("", names));
    EXPECT_EQ(names, (Names{"Source", "Count", "Blob", "Dword"}));
    EXPECT_EQ(nightly.ReadString("Source"), "/src/");
    EXPECT_EQ(nightly.ReadInteger("Count"), 3);
    EXPECT_EQ(store().queryValue(kRoot + "\\Nightly", "Blob").data, std::string("\0\xFF", 2));
    EXPECT_EQ(store().queryValue(kRoot + "\\Nightly", "Dword").type, REG_DWORD);
    EXPECT_EQ(nightly.ReadSubKeyString("Sub", "v", ""), "deep");

    // A change of letter case only renames in place.
    ASSERT_TRUE(root.CopySubKey("nightly", "NIGHTLY", true));
    EXPECT_EQ(TSettings(kRoot + "\\nightly").KeyName(), "NIGHTLY");
    EXPECT_EQ(TSettings(kRoot + "\\Nightly").ReadInteger("Count"), 3);
    // Renaming a key onto its own name succeeds and keeps its data.
    EXPECT_TRUE(root.CopySubKey("Nightly", "Nightly", true)); // onto itself: nothing lost
    EXPECT_EQ(TSettings(kRoot + "\\Nightly").ReadInteger("Count"), 3);
}

TEST_F(SettingsTest, CopyOntoAnExistingProfileKeepsItsOtherValues) {
    TSettings(kDaily).WriteString("Source", "/a/");
    TSettings(kDaily).WriteString("Shared", "from daily");
    TSettings(kRoot + "\\Copy").WriteString("Own", "kept");
    TSettings(kRoot + "\\Copy").WriteString("Shared", "old");
    TSettings root(kRoot);
    // With false, the source stays, the target's own values stay, and clashing values take the
    // source's text.
    ASSERT_TRUE(root.CopySubKey("Daily", "Copy", false));
    TSettings copy(kRoot + "\\Copy");
    EXPECT_EQ(copy.ReadString("Own"), "kept");
    EXPECT_EQ(copy.ReadString("Shared"), "from daily");
    EXPECT_EQ(copy.ReadString("Source"), "/a/");
    EXPECT_EQ(TSettings(kDaily).ReadString("Source"), "/a/");

    // A missing source fails without creating the target. So do an empty name on either side and a
    // target nested inside the source.
    EXPECT_FALSE(root.CopySubKey("Missing", "Other", false));
    EXPECT_FALSE(root.SubKeyExists("Other"));
    EXPECT_FALSE(root.CopySubKey("Daily", "", true));
    EXPECT_FALSE(root.CopySubKey("", "Other", true));
    EXPECT_FALSE(root.CopySubKey("Daily", "Daily\\Inner", true));
    EXPECT_EQ(TSettings(kDaily).ReadString("Source"), "/a/");
}

TEST_F(SettingsTest, FailedMoveLeavesTheSourceIntact) {
    for (int i = 0; i < 10; ++i)
        TSettings(kDaily).WriteInteger("v" + std::to_string(i), i);
    RegistryStore::Options options;
    // Injects a write fault partway through the copy of ten values.
    options.writeFault = failFromWrite(6);
    {
        ScopedStoreOptions faulty(options);
        EXPECT_FALSE(TSettings(kRoot).CopySubKey("Daily", "Moved", true));
    }
    TSettings root(kRoot);
    // The failed move leaves nothing behind: there is no target, and all ten source values remain.
    EXPECT_FALSE(root.SubKeyExists("Moved"));
    Names names;
    ASSERT_TRUE(TSettings(kDaily).GetValueNames("", names));
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(TSettings(kDaily).ReadInteger("v9"), 9);
}

TEST_F(SettingsTest, ObjectsOnOneKeySeeEachOthersWritesAtOnce) {
    // A differently cased path names the same key. Each read sees the other object's last write at
    // once, so nothing is cached between them.
    TSettings a(kDaily);
    TSettings b(kRoot + "\\DAILY");
    for (int i = 0; i < 20; ++i) {
        a.WriteInteger("Counter", i);
        ASSERT_EQ(b.ReadInteger("Counter"), i);
        b.WriteInteger("Counter", i + 100);
        ASSERT_EQ(a.ReadInteger("Counter"), i + 100);
    }
    EXPECT_TRUE(b.DeleteValue("Counter"));
    EXPECT_EQ(a.ReadIntegerDef("Counter", -7), -7);

    // The store's version moves for the other object's commits only.
    const std::optional<std::int64_t> seen = a.storeVersion();
    ASSERT_TRUE(seen.has_value());
    a.WriteInteger("Counter", 1);
    EXPECT_EQ(a.storeVersion(), seen);
    b.WriteInteger("Counter", 2);
    EXPECT_NE(a.storeVersion(), seen);
}

TEST_F(SettingsTest, ProcessesWritingAtOnceLoseNothing) {
    // Creates the database first, so the children do not race to create it.
    TSettings(kRoot).WriteString("Ready", "Y"); // the database exists before the race
    constexpr int kProcesses = 4;
    constexpr int kWrites = 150;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child closes its copy of the write end. read then blocks until the parent
            // closes the last write end, and returns 0 at end of file. Any other result counts as
            // a failure.
            close(gate[1]);
            char byte;
            const ssize_t released = read(gate[0], &byte, 1); // returns 0 when the parent opens the gate
            int failures = released == 0 ? 0 : 1;
            TSettings shared(kDaily);
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
                shared.WriteInteger(name, i);
                TSettings(kRoot + "\\" + name).WriteString("Type", "S");
                if (shared.ReadInteger(name) != i)
                    ++failures;
            }
            // _exit leaves the forked copy of the test process without running its exit handlers
            // or static destructors.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    // Closing the last write end releases every child at once.
    close(gate[1]); // all start together
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Names values;
    ASSERT_TRUE(TSettings(kDaily).GetValueNames("", values));
    // Expects 4 × 150 = 600 values under Daily, and 600 profiles plus Daily itself among the
    // root's sub-keys.
    EXPECT_EQ(values.size(), std::size_t{kProcesses * kWrites});
    Names profiles;
    ASSERT_TRUE(TSettings(kRoot).GetSubKeyNames(profiles));
    EXPECT_EQ(profiles.size(), std::size_t{kProcesses * kWrites + 1});
    TSettings check(kDaily);
    // Spot-checks every 37th index of each process.
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kWrites; i += 37)
            EXPECT_EQ(check.ReadInteger("P" + std::to_string(p) + "_" + std::to_string(i)), i);
}

TEST_F(SettingsTest, LockedStoreReadsAsErrorNotAsMissing) {
    TSettings(kDaily).WriteString("Type", "S");
    {
        TSettings before(kDaily);
        // The try readers tell a value, a missing entry and an error apart. A key that exists with
        // no sub-keys is Value with an empty list, not Missing.
        EXPECT_EQ(before.tryReadSubKeyString("", "Type").state, SettingState::Value);
        EXPECT_EQ(before.tryReadSubKeyString("", "Absent").state, SettingState::Missing);
        EXPECT_EQ(TSettings(kRoot).trySubKeyNames().names, Names{"Daily"});
        EXPECT_EQ(TSettings(kRoot + "\\Nobody").trySubKeyNames().state, SettingState::Missing);
        EXPECT_EQ(TSettings(kDaily).trySubKeyNames().state, SettingState::Value); // none, but readable
    }
    RegistryStore::Options quick;
    quick.busyTimeoutMs = 20;
    ScopedStoreOptions options(quick);
    // An exclusive lock held past the 20 ms busy timeout makes the try readers report Error with a
    // message.
    HeldLock lock(m_home.settingsDb(), HeldLock::Exclusive);
    TSettings s(kDaily);
    const SettingText type = s.tryReadSubKeyString("", "Type");
    EXPECT_EQ(type.state, SettingState::Error);
    EXPECT_FALSE(type.error.empty());
    EXPECT_EQ(TSettings(kRoot).trySubKeyNames().state, SettingState::Error);
    // The ordinary interface still answers with defaults and reports nothing.
    EXPECT_EQ(s.ReadStringDef("Type", "default"), "default");
    Names list{"kept"};
    EXPECT_FALSE(TSettings(kRoot).GetSubKeyNames(list));
    EXPECT_EQ(list, Names{"kept"});
    s.WriteString("Type", "X");
}

// With a writer lock held elsewhere, writes fail and WriteError gives the database path and the
// store's reason.
TEST_F(SettingsTest, FailedWritesReportTheStoresReasonAndKeepTheOldValue) {
    const std::string db = m_home.settingsDb();
    TSettings s(kDaily);
    ASSERT_TRUE(s.WriteString("Type", "old"));
    RegistryStore::Options quick;
    quick.busyTimeoutMs = 20;
    {
        ScopedStoreOptions options(quick);
        HeldLock lock(db, HeldLock::Writer); // another process in the middle of a long write
        TSettings busy(kDaily);
        EXPECT_FALSE(busy.WriteString("Type", "new"));
        EXPECT_FALSE(busy.WriteInteger("Count", 1));
        EXPECT_EQ(busy.WriteError(),
                  "The settings database \"" + db + "\" could not be written: database is locked");
    }
    // A fault on every write reports a disk I/O error. Afterwards the earlier "old" value is still
    // there and "On" was never stored.
    quick.writeFault = [] { return true; }; // a full disk
    {
        ScopedStoreOptions options(quick);
        TSettings full(kDaily);
        EXPECT_FALSE(full.WriteBool("On", true));
        EXPECT_EQ(full.WriteError(),
                  "The settings database \"" + db + "\" could not be written: disk I/O error");
    }
    EXPECT_EQ(s.ReadString("Type"), "old");
    EXPECT_EQ(s.ReadString("On"), "");
    // The doubled backslash leaves an empty key name, so the write fails with a reason.
    TSettings noKey(kRoot + "\\\\x"); // a path that names no key
    EXPECT_FALSE(noKey.WriteString("v", "1"));
    EXPECT_FALSE(noKey.WriteError().empty());
}

TEST_F(SettingsTest, UnusableStoreGivesDefaultsAndFalseResults) {
    // A folder where the database file is expected.
    std::filesystem::create_directories(m_home.settingsDb());
    TSettings s(kDaily);
    EXPECT_FALSE(s.WriteString("Type", "S"));
    EXPECT_EQ(s.WriteError(), "The settings database \"" + m_home.settingsDb() +
                                  "\" could not be opened: unable to open database file");
    EXPECT_EQ(s.ReadStringDef("Type", "none"), "none");
    EXPECT_EQ(s.ReadInteger("Type"), -1);
    EXPECT_EQ(s.tryReadSubKeyString("", "Type").state, SettingState::Error);
    Names list;
    EXPECT_FALSE(s.GetSubKeyNames(list));
    EXPECT_FALSE(s.GetValueNames("", list));
    EXPECT_FALSE(s.SubKeyExists("x"));
    EXPECT_FALSE(s.DeleteSubKey(""));
    EXPECT_FALSE(s.DeleteValue("Type"));
    EXPECT_FALSE(TSettings(kRoot).CopySubKey("Daily", "Other", true));
    // KeyName falls back to the spelling it was given, and there is no store version to report.
    EXPECT_EQ(s.KeyName(), "Daily");
    EXPECT_FALSE(s.storeVersion().has_value());
}

// A window that records what was done to it.
class FakeForm : public FormWindow {
public:
    std::string name() const override { return "frmSchedule"; }
    ScreenRect bounds() const override { return m_bounds; }
    void setBounds(const ScreenRect& bounds) override {
        m_bounds = bounds;
        placed = true;
    }
    void centreOnScreen() override { centred = true; }
    // Stands for one 1920 by 1080 screen at the origin; any overlap at all counts as touching.
    bool touchesAnyScreen(const ScreenRect& r) const override {
        return r.left < 1920 && r.left + r.width > 0 && r.top < 1080 && r.top + r.height > 0;
    }
    void setAutoScroll(bool on) override { autoScroll = on; }

    // Starts with bounds unlike the saved ones, and with autoScroll on, so the test can see both
    // change.
    ScreenRect m_bounds{10, 20, 300, 200};
    bool placed = false;
    bool centred = false;
    bool autoScroll = true;
};

TEST_F(SettingsTest, WindowPlacementRoundTripsThroughNamedValues) {
    FakeForm form;
    form.m_bounds = {-5, 40, 640, 480};
    // Writes HY_ plus the form name plus _TOP, _LEFT, _WIDTH and _HEIGHT under the given key.
    TSettings::SaveFormPlacement(kRoot, form);
    TSettings root(kRoot);
    EXPECT_EQ(root.ReadInteger("HY_frmSchedule_TOP"), 40);
    EXPECT_EQ(root.ReadInteger("HY_frmSchedule_LEFT"), -5);
    EXPECT_EQ(root.ReadInteger("HY_frmSchedule_WIDTH"), 640);
    EXPECT_EQ(root.ReadInteger("HY_frmSchedule_HEIGHT"), 480);

    FakeForm restored;
    // A negative left is applied because the rectangle still overlaps the screen. Autoscroll is
    // turned off, and the form is placed, not centred.
    TSettings::LoadFormPlacement(kRoot, restored);
    EXPECT_FALSE(restored.autoScroll);
    EXPECT_TRUE(restored.placed);
    EXPECT_FALSE(restored.centred);
    EXPECT_EQ(restored.m_bounds.left, -5);
    EXPECT_EQ(restored.m_bounds.top, 40);
    EXPECT_EQ(restored.m_bounds.width, 640);
    EXPECT_EQ(restored.m_bounds.height, 480);
}

TEST_F(SettingsTest, UnusablePlacementCentresTheWindow) {
    TSettings root(kRoot);
    // Writes each value as given, or deletes it for nullptr. Exactly one of placed or centred must
    // result.
    auto centredWith = [&](const char* top, const char* left, const char* width, const char* height) {
        for (const auto& [part, text] :
             {std::pair{"_TOP", top}, {"_LEFT", left}, {"_WIDTH", width}, {"_HEIGHT", height}}) {
            if (text != nullptr)
                root.WriteString(std::string("HY_frmSchedule") + part, text);
            else
                root.DeleteValue(std::string("HY_frmSchedule") + part);
        }
        FakeForm form;
        root.ReadFormPlacement(form);
        EXPECT_FALSE(form.autoScroll);
        EXPECT_NE(form.placed, form.centred);
        return form.centred;
    };
    EXPECT_TRUE(centredWith(nullptr, nullptr, nullptr, nullptr));
    // A negative top centres the window, though a negative left is applied (-5 in the test above).
    // So do non-numeric text, a zero width, a negative height and a missing width.
    EXPECT_TRUE(centredWith("-10", "5", "300", "200"));
    EXPECT_TRUE(centredWith("abc", "5", "300", "200"));
    EXPECT_TRUE(centredWith("10", "5", "0", "200"));
    EXPECT_TRUE(centredWith("10", "5", "300", "-1"));
    EXPECT_TRUE(centredWith("10", "5", nullptr, "200"));
    EXPECT_TRUE(centredWith("5000", "5000", "300", "200")); // on a screen that is gone
    // Left -1 with width 300 spans -1 to 299, which still overlaps the screen.
    EXPECT_FALSE(centredWith("10", nullptr, "300", "200")); // a missing left reads as -1 and is applied
    EXPECT_FALSE(centredWith("0", "0", "1", "1"));
}

} // namespace
