// Sessions and databases: the password list with its side stack and the
// password request of an encrypted table, activation and its texts,
// automatic session names, database names and events, temporary databases
// and the table names of a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/access/component_test_support.h"

namespace qdb {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TComponentFixture;
using datatest::ErrorCodeOf;

// Adding drops a duplicate and the empty text without raising, so four calls leave two entries.
// Removing parks an entry on the side stack instead of destroying it, which is why the pointer
// taken below can be compared after the removals.
TEST(ComponentSession, PasswordListKeepsRemovedEntriesForReAdding) {
  TQdbEngine engine;
  TQdbSession session(nullptr, &engine);
  session.AddPassword("alpha12");
  session.AddPassword("alpha12");
  session.AddPassword("");
  session.AddPassword("beta345");
  ASSERT_EQ(session.Passwords().Count(), 2u);
  const TDataPassword* alpha = session.Passwords().Entries()[0];
  EXPECT_EQ(alpha->Password(), "alpha12");

  session.RemovePassword("gamma");  // not listed: nothing
  session.RemovePassword("ALPHA12");  // case-sensitive: nothing
  EXPECT_EQ(session.Passwords().Count(), 2u);
  // The exact text moves its entry to the side: the list falls from two to one and RemovedCount
  // rises from 0 to 1.
  session.RemovePassword("alpha12");
  EXPECT_EQ(session.Passwords().Texts(), (std::vector<std::string>{"beta345"}));
  EXPECT_EQ(session.Passwords().RemovedCount(), 1u);
  session.AddPassword("alpha12");  // the same entry comes back, at the end
  EXPECT_EQ(session.Passwords().Entries()[1], alpha);
  EXPECT_EQ(session.Passwords().RemovedCount(), 0u);

  // Both entries go to the side stack together. Re-adding "alpha12" then finds its old entry there
  // and puts it first, since the list is empty by now.
  session.RemoveAllPasswords();
  EXPECT_EQ(session.Passwords().Count(), 0u);
  EXPECT_EQ(session.Passwords().RemovedCount(), 2u);
  session.AddPassword("alpha12");
  EXPECT_EQ(session.Passwords().Entries()[0], alpha);
}

// The items table encrypted with `password`.
void CreateEncryptedItems(TComponentFixture& f, const std::string& password) {
  // The table is made through the fixture's own data engine, with no rows. Only the encryption
  // flag and the password differ from the plain items parameters, so the password has to be the
  // one a test later offers to the session.
  TTableCreateParams params = cursortest::ItemsTableParams();
  params.Encrypted = true;
  params.Password = password;
  TDataTable(f.Engine.DataEngine(), f.TablePath("Items")).Create(params);
}

TEST(ComponentSession, EncryptedTableAsksForItsPasswordThroughOnPassword) {
  TComponentFixture f;
  CreateEncryptedItems(f, "Secret7");
  // The table component gets no session name, so its open goes through the default session; the
  // handler and the passwords must be put there and not on a session of the test's own.
  TQdbSession& session = f.Engine.DefaultSession();
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  // Nobody to ask: 10498, for the open and for the header of the closed table.
  EXPECT_EQ(ErrorCodeOf([&] { table.Open(); }), QDB_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(ErrorCodeOf([&] { table.UserMajorVersion(); }), QDB_NOTSUFFTABLERIGHTS);

  int asked = 0;
  // The flag arrives false, so a handler has to set it to true as well as add a password; adding
  // alone would count as declining. The counter makes the first answer wrong and the second one
  // right.
  session.OnPassword = [&](TQdbSession& sender, bool& continueOpen) {
    EXPECT_EQ(&sender, &session);
    EXPECT_FALSE(continueOpen);
    ++asked;
    if (asked == 1) sender.AddPassword("wrong");
    else sender.AddPassword("Secret7");
    continueOpen = true;
  };
  // One Open asks twice: "wrong" does not fit, the request is repeated, and "Secret7" opens the
  // table.
  table.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(table.Encrypted());
  EXPECT_EQ(table.Password(), "Secret7");
  table.Close();
  // Reading the version from the closed table needs the password too. The session still lists it,
  // so the handler is not called and the counter stays at 2.
  EXPECT_EQ(table.VersionNum(), "4.00");
  EXPECT_EQ(asked, 2);

  // Declining ends with 10498.
  session.RemovePassword("Secret7");
  // The removal above has to come first: with the fitting password still listed, the open would
  // succeed without asking anybody. "wrong" is still in the list and does not help.
  session.OnPassword = [&](TQdbSession&, bool& continueOpen) { continueOpen = false; };
  EXPECT_EQ(ErrorCodeOf([&] { table.Open(); }), QDB_NOTSUFFTABLERIGHTS);
  // The removed entry comes back with its text.
  session.AddPassword("Secret7");
  // The declining handler is still set, yet the open succeeds, because listed passwords are tried
  // before the handler is asked.
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
}

TEST(ComponentSession, ActivationTextsAndTheDefaultSession) {
  TQdbEngine engine;
  TQdbSession session(nullptr, &engine);
  std::vector<std::string> events;
  session.OnStartup = [&](TQdbSession&) { events.push_back("startup"); };
  session.OnShutdown = [&](TQdbSession&) { events.push_back("shutdown"); };
  // OnStartup fires before the name is checked, so a failed open leaves a "startup" event with no
  // matching "shutdown", and the session stays inactive.
  EXPECT_EQ(DatabaseErrorOf([&] { session.Open(); }), "Session name is missing");
  EXPECT_EQ(events, (std::vector<std::string>{"startup"}));
  EXPECT_FALSE(session.Active());
  session.SetSessionName("Work");
  session.Open();
  EXPECT_TRUE(session.Active());
  // The test never opens the default session itself, but it is active once the named one is open.
  // Names are looked up without regard to case, and the empty name stands for the default session.
  EXPECT_TRUE(engine.DefaultSession().Active());
  EXPECT_EQ(engine.DefaultSession().SessionName(), "Default");
  EXPECT_EQ(&engine.GetSession("work"), &session);
  EXPECT_EQ(&engine.GetSession(""), &engine.DefaultSession());
  EXPECT_EQ(DatabaseErrorOf([&] { engine.GetSession("Nope"); }), "Session name 'Nope' is not valid");
  EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");
  session.Close();
  // Three events in all: the startup of the failed open, the startup of the successful one and the
  // shutdown from Close.
  EXPECT_EQ(events, (std::vector<std::string>{"startup", "startup", "shutdown"}));

  // The path is trimmed and gets a closing slash, while an empty one falls back to the current
  // directory, also with a slash.
  session.SetPrivateDir("  /tmp/somewhere  ");
  EXPECT_EQ(session.PrivateDirectory(), "/tmp/somewhere/");
  session.SetPrivateDir("");
  EXPECT_EQ(session.PrivateDirectory(), std::filesystem::current_path().string() + "/");
}

TEST(ComponentSession, AutomaticNamesRenameTheOwnersComponents) {
  TQdbEngine engine;
  TQdbComponent form;
  // The common owner is what ties these components together: neither the database nor the table is
  // given a session name by the test, and both take over the generated one.
  TQdbDatabase database(&form, &engine);
  TQdbTable table(&form, &engine);
  TQdbSession session(&form, &engine);
  session.SetName("UpgradeSession");
  // The generated name is the component's name, an underscore and a number, here 1 as the first
  // automatic name of this engine.
  session.SetAutoSessionName(true);
  EXPECT_EQ(session.SessionName(), "UpgradeSession_1");
  EXPECT_EQ(database.SessionName(), "UpgradeSession_1");
  EXPECT_EQ(table.SessionName(), "UpgradeSession_1");

  // An owner may hold one automatic session, so the second on the same form is refused.
  TQdbSession second(&form, &engine);
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetAutoSessionName(true); }), "This auto-session already exists");
  TQdbSession elsewhere(nullptr, &engine);
  // Numbers run across the engine and not per owner. This session has no component name, which
  // leaves "_2"; the refused attempt just before used up no number.
  elsewhere.SetAutoSessionName(true);
  EXPECT_EQ(elsewhere.SessionName(), "_2");
  session.Open();
  // The name has to be set first, or the open would fail for the missing name before it came to
  // the rule about automatic sessions.
  second.SetSessionName("Second");
  EXPECT_EQ(DatabaseErrorOf([&] { second.Open(); }), "The active auto-session can be the only active session");
  session.Close();
  session.SetAutoSessionName(false);  // gives its number back
  EXPECT_EQ(session.SessionName(), "");
  TQdbSession third(nullptr, &engine);
  third.SetName("Third");
  // Number 1 was given back above and is handed out again, although "_2" is still in use.
  third.SetAutoSessionName(true);
  EXPECT_EQ(third.SessionName(), "Third_1");
}

TEST(ComponentSession, UpgradeHelperSequenceListsTheTablesOfAFolder) {
  TComponentFixture f;
  // Empty tables are enough, since just their names are listed. The text file lies in the same
  // folder to show that a file which is no table stays out of the list.
  f.CreateItems(0, 0, "Items");
  f.CreateItems(0, 0, "Jobs");
  datatest::WriteFileBytes(f.TablePath("notes.txt"), {1, 2, 3});
  TQdbSession session(nullptr, &f.Engine);
  session.SetAutoSessionName(true);
  session.SetActive(true);
  session.AddPassword("Secret7");
  TQdbDatabase database(nullptr, &f.Engine);
  // The session name is generated, so it can be read only after SetAutoSessionName; the database
  // needs it to join this session instead of the default one.
  database.SetSessionName(session.SessionName());
  database.SetDatabaseName("gettablenames");
  database.SetDirectory(f.Folder());
  database.Open();
  std::vector<std::string> names;
  session.GetTableNames("gettablenames", names);
  // Sorted so that the check does not depend on the order in which the folder is listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Items", "Jobs"}));
  std::vector<std::string> databases;
  // The fixture's "TestDatabase" belongs to the default session and therefore does not appear
  // here. The lookup below finds the database in spite of the different case.
  session.GetDatabaseNames(databases);
  EXPECT_EQ(databases, (std::vector<std::string>{"gettablenames"}));
  EXPECT_EQ(session.FindDatabase("GETTABLENAMES"), &database);
  database.Close();
  session.Close();
}

TEST(ComponentDatabase, NamesEventsAndTheDataSetsItCloses) {
  TComponentFixture f;
  f.CreateItems(1, 1);
  // A refused name leaves the old one in place: the table attached below still reaches the
  // database as "TestDatabase".
  EXPECT_EQ(DatabaseErrorOf([&] { f.Database.SetDatabaseName("bad*name"); }),
            "Database name 'bad*name' is not valid");
  // The handlers hold this vector by reference, and it is destroyed before the fixture, whose
  // destructor closes the database. The database should therefore be disconnected before the test
  // ends.
  std::vector<std::string> events;
  f.Database.BeforeConnect = [&](TQdbDatabase&) { events.push_back("BeforeConnect"); };
  f.Database.AfterConnect = [&](TQdbDatabase&) { events.push_back("AfterConnect"); };
  f.Database.BeforeDisconnect = [&](TQdbDatabase&) { events.push_back("BeforeDisconnect"); };
  f.Database.AfterDisconnect = [&](TQdbDatabase&) { events.push_back("AfterDisconnect"); };
  TQdbTable table(nullptr, &f.Engine);
  f.Attach(table);
  // The test does not open the database itself; opening the table connects it and fires the two
  // connect events.
  table.Open();
  EXPECT_TRUE(f.Database.Connected());
  EXPECT_EQ(DatabaseErrorOf([&] { f.Database.SetDirectory("/elsewhere"); }),
            "Cannot perform this operation on a connected database");
  // Closing the database takes the open table with it. The directory refused above was not taken
  // over, so the table can be opened again below.
  f.Database.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
  // Closing the default session closes its databases too.
  table.Open();
  f.Engine.DefaultSession().Close();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(f.Database.Connected());
}

TEST(ComponentDatabase, APathNameMakesATemporaryDatabaseForTheDataSetsUse) {
  TComponentFixture f;
  f.CreateItems(1, 2);
  TQdbSession& session = f.Engine.DefaultSession();
  TQdbTable first(nullptr, &f.Engine), second(nullptr, &f.Engine);
  for (TQdbTable* table : {&first, &second}) {
    // The folder path is used as the database name. The fixture's database points to the same
    // folder but has another name, so it does not serve here.
    table->SetDatabaseName(f.Folder());
    table->SetTableName("Items");
  }
  first.Open();
  TQdbDatabase* temporary = session.FindDatabase(f.Folder());
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary());
  EXPECT_EQ(temporary->Directory(), f.Folder());
  // The second table joins the temporary database made for the first one, which the unchanged
  // pointer shows.
  second.Open();
  EXPECT_EQ(session.FindDatabase(f.Folder()), temporary);
  EXPECT_EQ(second.RecordCount(), 2);
  // The database stays as long as one table uses it. With the second Close the session no longer
  // finds it, and the pointer must not be used from then on.
  first.Close();
  EXPECT_EQ(session.FindDatabase(f.Folder()), temporary);
  second.Close();
  EXPECT_EQ(session.FindDatabase(f.Folder()), nullptr);
  // The header properties take and release it the same way.
  EXPECT_EQ(first.VersionNum(), "4.00");
  EXPECT_EQ(session.FindDatabase(f.Folder()), nullptr);
}

// Every operation of a closed table takes its database for its own time
// and lets it go on every way out: a temporary database is gone after each
// one, whether it failed (a table that does not exist) or not.
TEST(ComponentDatabase, AClosedTablesOperationsLetTheTemporaryDatabaseGoEvenWhenTheyFail) {
  TComponentFixture f;
  f.CreateItems(1, 2);
  TQdbSession& session = f.Engine.DefaultSession();
  TQdbTable missing(nullptr, &f.Engine), items(nullptr, &f.Engine);
  missing.SetDatabaseName(f.Folder());
  missing.SetTableName("Missing");
  items.SetDatabaseName(f.Folder());
  items.SetTableName("Items");
  const std::string nowhere = f.Folder() + "no such backup";
  const std::vector<std::pair<const char*, std::function<void()>>> failing = {
      {"VersionNum", [&] { missing.VersionNum(); }},
      {"VerifyTable", [&] { missing.VerifyTable(); }},
      {"RepairTable", [&] { missing.RepairTable(false); }},
      {"OptimizeTable", [&] { missing.OptimizeTable("", false); }},
      {"EmptyTable", [&] { missing.EmptyTable(); }},
      {"UpgradeTable", [&] { missing.UpgradeTable(); }},
      {"RestoreRepairBackup", [&] { missing.RestoreRepairBackup(nowhere); }},
      {"BackupRepairFiles", [&] { items.BackupRepairFiles(nowhere); }},
  };
  for (const auto& [name, operation] : failing) {
    EXPECT_ANY_THROW(operation()) << name;
    EXPECT_EQ(session.FindDatabase(f.Folder()), nullptr) << name;
  }
  EXPECT_TRUE(items.Exists());
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(items.FullTableName(), f.Folder() + "Items");
  EXPECT_TRUE(items.VerifyTable());
  EXPECT_EQ(session.FindDatabase(f.Folder()), nullptr);
}

TEST(ComponentDatabase, MemoryNamesTheInMemoryDirectory) {
  TQdbEngine engine;
  TQdbDatabase memory(nullptr, &engine);
  // No directory is set: the name alone selects the in-memory directory. The database has no
  // session name either, so the default session is the one to ask for its tables.
  memory.SetDatabaseName("Memory");
  memory.Open();
  EXPECT_TRUE(memory.InMemory());
  EXPECT_EQ(memory.DirectoryPath(), "Memory/");
  std::vector<std::string> names;
  engine.DefaultSession().GetTableNames("Memory", names);
  EXPECT_TRUE(names.empty());
}

// A table made in the in-memory directory is a table like any other to the
// components, and nothing of it reaches the disk.
TEST(ComponentDatabase, MemoryTablesOpenEditAndVerifyWithoutTouchingTheDisk) {
  TQdbEngine engine;
  TQdbDatabase memory(nullptr, &engine);
  memory.SetDatabaseName("Memory");
  memory.Open();
  // The table has to be created through the database's own directory object, because there is no
  // folder whose path could be given.
  memory.DataDirectory().CreateTable("Items", cursortest::ItemsTableParams());

  TQdbTable table(nullptr, &engine);
  table.SetDatabaseName("Memory");
  table.SetTableName("Items");
  // Must come before Open, since the property is refused on an open table.
  table.SetExclusive(true);
  table.Open();
  for (int i = 1; i <= 3; ++i) {
    table.Append();
    table.FieldByName("JobID").SetAsInteger(1);
    table.FieldByName("ItemID").SetAsInteger(i);
    table.FieldByName("Description").SetAsString("Item " + std::to_string(i));
    table.Post();
  }
  EXPECT_EQ(table.RecordCount(), 3);
  table.Close();

  std::vector<std::string> names;
  engine.DefaultSession().GetTableNames("Memory", names);
  EXPECT_EQ(names, std::vector<std::string>{"Items"});
  // The table was closed above and is verified in that state, after its name was found in the
  // list.
  EXPECT_TRUE(table.VerifyTable());
  // The directory path is the relative "Memory/", so anything written to disk by mistake would
  // show up under that name in the current directory.
  EXPECT_FALSE(std::filesystem::exists("Memory"));
}

}  // namespace
}  // namespace qdb
