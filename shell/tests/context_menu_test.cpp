// The desktop menu's class as the shell meets it: made through DllGetClassObject from the built
// library, with `winmsg window --class NDesk` standing in for the engine.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/platform_profile.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/shell_extension.h"
#include "platform/registry/hive.h"
#include "platform/windowing/tests/child_process.h"
#include "shell/menu_registration.h"

namespace mv::com {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// One item inserted into a Menu, copied field by field out of MENUITEMINFO, so the checks never
// depend on the handler's pointers staying valid after the call; bitmap stays empty unless the
// item carried one.
struct Collected {
  UINT mask = 0;
  UINT state = 0;
  UINT id = 0;
  std::string text;
  std::vector<uint32_t> bitmap;
};

// Records insertions in the order the handler asks for them, so each test can read back the items,
// their ids, masks, states, texts and bitmaps as the handler built them.
class Menu final : public IMenu {
 public:
  bool InsertItem(UINT position, const MENUITEMINFO& info) override {
    // A null text is recorded as an empty string, so the no-engine case can compare the toggle's
    // text with "" whichever the handler passes.
    Collected item{info.mask, info.state, info.id, info.text ? info.text : "", {}};
    if (info.bitmap)
      item.bitmap.assign(info.bitmap, info.bitmap + kMenuBitmapSize * kMenuBitmapSize);
    // The position is clamped to the list's end: position 5 into a two-item list inserts at index
    // 2, an append, rather than past end().
    items.insert(items.begin() + std::min<size_t>(position, items.size()), item);
    return true;
  }
  std::vector<Collected> items;
};

// Deleter that drops one COM reference instead of deleting, so a Ptr releases the interface Make
// handed out when it leaves scope.
template <typename Interface>
struct Releaser {
  void operator()(Interface* object) const { object->Release(); }
};
template <typename Interface>
using Ptr = std::unique_ptr<Interface, Releaser<Interface>>;

// Suite-wide state: one private home and one loaded library, built once in SetUpTestSuite and
// freed in TearDownTestSuite, while SetUp resets only the desktop folder and the platform profile.
class ContextMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::PrivateHome("muravel-menu-test");
    // The library from a folder of its own, beside a stand-in configuration application.
    fs::path app = fs::path(home_->root()) / "app";
    fs::create_directories(app);
    for (const auto& entry : fs::directory_iterator(MURAVEL_APP_DIR)) {
      std::string name = entry.path().filename().string();
      // Links every lib* file and the shell library itself into app, so the library loads beside
      // its dependencies and reports app as its own folder.
      if (name.rfind("lib", 0) == 0 || name == "MuravelShell.dll")
        fs::create_symlink(entry.path(), app / name);
    }
    // The script writes "started" and its argument count to config-started in the home root; the
    // Configure test polls for that file and expects "started 0", meaning no arguments.
    std::ofstream(app / "MuravelConfig.exe")
        << "#!/bin/sh\necho \"started $#\" > \"" << home_->root() << "/config-started\"\n";
    // owner_all makes the script executable; without it no start could write the marker.
    fs::permissions(app / "MuravelConfig.exe", fs::perms::owner_all);
    // Loaded through the link in app, so the registration test can expect app/MuravelShell.dll as
    // the server path.
    auto module = Module::Load((app / "MuravelShell.dll").string());
    ASSERT_TRUE(module) << module.error().message;
    library_ = new Module(std::move(*module));
  }
  static void TearDownTestSuite() {
    // The library is released before the home that holds its folder.
    delete library_;
    delete home_;
  }
  // The Configure bitmap test changes the profile, so resetting it before each test keeps that
  // change from reaching later tests.
  void SetUp() override {
    fs::create_directories(DesktopFolder());
    SetPlatformProfile(PlatformProfile{});
  }

  // Goes the way a shell does: DllGetClassObject for the menu class, then CreateInstance for the
  // wanted interface; the factory is released as owned leaves scope, and the returned Ptr owns the
  // object.
  template <typename Interface>
  static Ptr<Interface> Make(const GUID& iid) {
    auto get = library_->Entry<DllGetClassObjectFunction>(kGetClassObjectExport);
    void* factory = nullptr;
    // EXPECT rather than ASSERT, since ASSERT_* can only be used in functions returning void.
    EXPECT_EQ(get(&shell::kMenuClassId, &IID_IClassFactory, &factory), S_OK);
    Ptr<IClassFactory> owned(static_cast<IClassFactory*>(factory));
    void* object = nullptr;
    EXPECT_EQ(owned->CreateInstance(nullptr, iid, &object), S_OK);
    return Ptr<Interface>(static_cast<Interface*>(object));
  }
  // Requests items at position 0 with first command id 7 and last id 100; the result must equal
  // the number of items inserted, so the two items get 7 and 8, the first id plus offsets 0 and 1.
  static Menu Query(UINT flags = CMF_NORMAL) {
    Menu menu;
    auto handler = Make<IContextMenu>(IID_IContextMenu);
    HRESULT added = handler->QueryContextMenu(&menu, 0, 7, 100, flags);
    EXPECT_EQ(added, static_cast<HRESULT>(menu.items.size()));
    return menu;
  }
  // Starts winmsg as a logging window of class NDesk with the case's flags appended, e.g.
  // {"--reply", "1"} gives window --class NDesk --log --reply 1.
  static std::unique_ptr<ChildProcess> Engine(std::vector<std::string> behaviour) {
    std::vector<std::string> arguments{"window", "--class", "NDesk", "--log"};
    arguments.insert(arguments.end(), behaviour.begin(), behaviour.end());
    auto engine =
        std::make_unique<ChildProcess>(std::string(MURAVEL_APP_DIR) + "/winmsg", arguments);
    // Waits for the first line the engine prints before returning, so its window exists before the
    // handler looks for it.
    EXPECT_TRUE(engine->ReadLine()) << "the engine window";
    return engine;
  }

  static testing::PrivateHome* home_;
  static Module* library_;
};
testing::PrivateHome* ContextMenu::home_ = nullptr;
Module* ContextMenu::library_ = nullptr;

TEST_F(ContextMenu, OffersItselfOnlyOnTheDesktopFolder) {
  auto init = Make<IShellExtInit>(IID_IShellExtInit);
  std::string desktop = DesktopFolder();
  std::string upper = desktop;
  // Flips the case of the path's last character, e.g. a path ending in Desktop becomes one ending
  // in DesktoP, to show that the match is case-sensitive.
  upper.back() =
      static_cast<char>(std::toupper(upper.back()) == upper.back() ? std::tolower(upper.back())
                                                                   : std::toupper(upper.back()));
  // Only the exact desktop path is accepted; a subfolder, a case variant, a trailing slash and the
  // root are each refused.
  for (auto [folder, expected] :
       std::vector<std::pair<std::string, HRESULT>>{{desktop, S_OK},
                                                    {desktop + "/inner", E_INVALIDARG},
                                                    {upper, E_INVALIDARG},
                                                    {desktop + "/", E_INVALIDARG},
                                                    {"/", E_INVALIDARG}}) {
    EXPECT_EQ(init->Initialize(folder.c_str(), nullptr, nullptr), expected) << folder;
  }
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
  // With CMF_DEFAULTONLY no items are added, and Query checks that the handler returned 0.
  EXPECT_EQ(Query(CMF_DEFAULTONLY).items.size(), 0u);
}

TEST_F(ContextMenu, ToggleFollowsTheEngine) {
  struct Case {
    std::vector<std::string> engine;  // empty: no engine
    std::string text;
    UINT state;
  } cases[] = {
      {{"--reply", "1"}, "Resume Muravel", 0},
      {{"--reply", "0"}, "Pause Muravel", 0},
      {{"--reply", "-1"}, "Pause Muravel", MFS_GRAYED},
      {{"--hang"}, "Pause Muravel", MFS_GRAYED},
      {{}, "", 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own engine for one iteration; an empty behaviour list runs with no NDesk
    // window at all.
    auto engine = c.engine.empty() ? nullptr : Engine(c.engine);
    uint64_t start = TickCount64();
    Menu menu = Query();
    uint64_t elapsed = TickCount64() - start;
    // Both items appear in every case, even with no engine; the toggle is always id 7 and
    // Configure id 8.
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].text, c.text);
    EXPECT_EQ(menu.items[0].state, c.state) << c.text;
    EXPECT_EQ(menu.items[0].id, 7u);
    EXPECT_EQ(menu.items[1].text, "Configure Muravel");
    EXPECT_EQ(menu.items[1].id, 8u);
    // The limit applies to every case, so the --hang case must give up on the engine well within
    // it.
    EXPECT_LT(elapsed, 3500u) << "a hung engine costs one bounded wait";
  }
}

TEST_F(ContextMenu, InvokingToggleSendsResumeOrPause) {
  // Reply 1, which shows Resume, expects code 105 in the second notify line; reply 0, which shows
  // Pause, expects 104.
  for (auto [reply, expected] : {std::pair{"1", "105"}, {"0", "104"}}) {
    auto engine = Engine({"--reply", reply});
    // A value-initialised CMINVOKECOMMANDINFO has verb 0, the toggle's offset.
    EXPECT_EQ(Make<IContextMenu>(IID_IContextMenu)->InvokeCommand(CMINVOKECOMMANDINFO{}), S_OK);
    std::vector<std::string> codes;
    // Reads engine lines until one second passes with no output and keeps only the notify ones:
    // first the one carrying 106 200, then the one carrying the chosen code.
    while (auto line = engine->ReadLine(1000)) {
      if (line->find("MURAVEL_NOTIFY") != std::string::npos) codes.push_back(*line);
    }
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_NE(codes[0].find(" 106 200"), std::string::npos) << codes[0];
    EXPECT_NE(codes[1].find(std::string(" ") + expected + " 200"), std::string::npos) << codes[1];
  }
}

TEST_F(ContextMenu, ConfigureStartsTheApplicationBesideTheLibrary) {
  fs::path marker = fs::path(home_->root()) / "config-started";
  CMINVOKECOMMANDINFO info;
  // Low word 1 is the Configure offset; the high word must be ignored for the application to
  // start.
  info.verb = 0x10001;  // only the low word counts
  EXPECT_EQ(Make<IContextMenu>(IID_IContextMenu)->InvokeCommand(info), S_OK);
  // Polls up to 200 times 10 ms, about two seconds, since InvokeCommand may return before the
  // script has run.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) SleepMs(10);
  std::string said;
  std::getline(std::ifstream(marker), said);
  EXPECT_EQ(said, "started 0");
}

TEST_F(ContextMenu, ConfigureBitmapOnlyOnTheNewerSystem) {
  Collected configure = Query().items.at(1);
  ASSERT_EQ(configure.bitmap.size(), size_t(kMenuBitmapSize * kMenuBitmapSize));
  EXPECT_TRUE(configure.mask & MIIM_BITMAP);
  int clear = 0;
  for (uint32_t pixel : configure.bitmap) {
    // Alpha is 0xFF exactly when the colour bits are non-zero: 0xFF102030 passes, 0x00102030 and
    // 0xFF000000 fail; at least one pixel must be fully transparent.
    EXPECT_EQ(pixel >> 24, (pixel & 0xFFFFFF) ? 0xFFu : 0u);
    clear += (pixel >> 24) == 0;
  }
  EXPECT_GT(clear, 0);
  // Under this profile the Configure item must carry neither a bitmap nor MIIM_BITMAP.
  SetPlatformProfile(PlatformProfile{601, false});
  configure = Query().items.at(1);
  EXPECT_TRUE(configure.bitmap.empty());
  EXPECT_FALSE(configure.mask & MIIM_BITMAP);
}

TEST_F(ContextMenu, CommandStringIsBoundedAndTerminated) {
  auto handler = Make<IContextMenu>(IID_IContextMenu);
  for (UINT type : {GCS_HELPTEXTA, GCS_HELPTEXTW}) {
    std::array<char, 8> buffer;
    buffer.fill('x');
    // A size of 4 leaves room for three characters and the terminator; both help text types are
    // expected to write the same narrow text into this char buffer.
    EXPECT_EQ(handler->GetCommandString(1, type, nullptr, buffer.data(), 4), S_OK);
    EXPECT_STREQ(buffer.data(), "Con");
    EXPECT_EQ(buffer[4], 'x') << "nothing written past size";
    char whole[64];
    EXPECT_EQ(handler->GetCommandString(0, type, nullptr, whole, sizeof whole), S_OK);
    EXPECT_STREQ(whole, "Control Muravel");
  }
  char buffer[16];
  // Offset 2 lies past the two items, and type GCS_UNICODE is refused even for offset 0.
  EXPECT_EQ(handler->GetCommandString(2, GCS_HELPTEXTA, nullptr, buffer, sizeof buffer),
            E_INVALIDARG);
  EXPECT_EQ(handler->GetCommandString(0, GCS_UNICODE, nullptr, buffer, sizeof buffer),
            E_INVALIDARG);
}

TEST_F(ContextMenu, RegistrationWritesAndRemovesItsOwnKeys) {
  using Register = HRESULT (*)();
  const std::string id = FormatGuid(shell::kMenuClassId);
  const KeyPath handlers(kMenuHandlersKey);
  // A planted leftover subkey must be gone after registration, so registration replaces the class
  // key instead of adding to it.
  ASSERT_TRUE(SetValue(HiveRoot::kClassesRoot, KeyPath("CLSID").Child(id).Child("Stale"), "",
                       HiveValue::Text("old")));
  ASSERT_EQ(library_->Entry<Register>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(QueryValue(HiveRoot::kClassesRoot, handlers.Child("Muravel8Menu"), "")->data, id);
  EXPECT_EQ(QueryValue(HiveRoot::kClassesRoot, KeyPath("CLSID").Child(id), "")->data,
            "Muravel8 Class");
  EXPECT_FALSE(KeyExists(HiveRoot::kClassesRoot, KeyPath("CLSID").Child(id).Child("Stale")));
  auto server = QueryValue(HiveRoot::kClassesRoot, ClassServerKey(shell::kMenuClassId), "");
  ASSERT_TRUE(server);
  // The server path is the link in app, not its target in the build folder.
  EXPECT_EQ(server->data, fs::path(home_->root()) / "app" / "MuravelShell.dll");
  EXPECT_EQ(QueryValue(HiveRoot::kLocalMachine, kSharedTaskKey, id)->data, "Muravel8");

  // Unregistration removes the handler key, the class key and the shared-task value but keeps the
  // handlers parent, and repeating it on removed keys still returns S_OK.
  ASSERT_EQ(library_->Entry<Register>("DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(KeyExists(HiveRoot::kClassesRoot, handlers.Child("Muravel8Menu")));
  EXPECT_TRUE(KeyExists(HiveRoot::kClassesRoot, handlers)) << "parent keys stay";
  EXPECT_FALSE(KeyExists(HiveRoot::kClassesRoot, KeyPath("CLSID").Child(id)));
  EXPECT_FALSE(QueryValue(HiveRoot::kLocalMachine, kSharedTaskKey, id));
  EXPECT_EQ(library_->Entry<Register>("DllUnregisterServer")(), S_OK) << "twice is fine";
}

}  // namespace
}  // namespace mv::com
