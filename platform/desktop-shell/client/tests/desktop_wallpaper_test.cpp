// The wallpaper setter over a private hive: what it stores, what it keeps, what it refuses.

#include "platform/desktop-shell/client/desktop_wallpaper.h"

#include <gtest/gtest.h>

#include "platform/base/testing/private_home.h"
#include "platform/registry/hive.h"

namespace mv {
namespace {

const KeyPath kDesktop{"Control Panel\\Desktop"};

TEST(DesktopWallpaper, StoresPathAndStyleAndRefusesWhatItCannotShow) {
  testing::PrivateHome home("desktop-wallpaper");
  EXPECT_EQ(DesktopWallpaperPath(), "");
  EXPECT_EQ(DesktopWallpaperStyle(), kWallpaperFit) << "nothing stored";

  ASSERT_TRUE(SetDesktopWallpaper("/pictures/sea.png", kWallpaperTile, SPIF_UPDATEINIFILE));
  EXPECT_EQ(DesktopWallpaperPath(), "/pictures/sea.png");
  EXPECT_EQ(DesktopWallpaperStyle(), kWallpaperTile);
  // A negative style keeps the stored one; a style the shell cannot paint changes nothing.
  ASSERT_TRUE(SetDesktopWallpaper("/pictures/hills.jpg", -1, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
  EXPECT_FALSE(SetDesktopWallpaper("/pictures/other.jpg", 5, SPIF_UPDATEINIFILE));
  EXPECT_EQ(DesktopWallpaperPath(), "/pictures/hills.jpg");
  EXPECT_EQ(DesktopWallpaperStyle(), kWallpaperTile);
  // Without SPIF_UPDATEINIFILE nothing is written.
  ASSERT_TRUE(SetDesktopWallpaper("", kWallpaperCentre, SPIF_SENDCHANGE));
  EXPECT_EQ(DesktopWallpaperPath(), "/pictures/hills.jpg");

  // Stored styles written by others: only 0..4 as whole numbers count.
  for (const char* text : {"7", "-1", "2x", "", " 2"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(
        SetValue(HiveRoot::kCurrentUser, kDesktop, kWallpaperStyleValue, HiveValue::Text(text)));
    EXPECT_EQ(DesktopWallpaperStyle(), kWallpaperFit);
  }
  ASSERT_TRUE(SetDesktopWallpaper("", kWallpaperFill, SPIF_UPDATEINIFILE));
  EXPECT_EQ(DesktopWallpaperPath(), "");
  EXPECT_EQ(DesktopWallpaperStyle(), kWallpaperFill);
}

}  // namespace
}  // namespace mv
