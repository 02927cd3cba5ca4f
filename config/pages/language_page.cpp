/*
 * Reads the language names from the application's lang folder, lists them for the user to choose,
 * and stores the choice in the main ini settings on apply. ListLanguages turns the names of files
 * ending in .lng (any case) into capitalised names, and falls back to English when there are none.
 */
#include "config/pages/language_page.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/paths.h"
#include "shell/language.h"

namespace mv::config {
namespace {

namespace names = settings;

constexpr std::string_view kExtension = ".lng";

// Compares the name's last four characters with ".lng" case-insensitively; only the name's side is
// lowered because kExtension is already lower case. The name must be longer than the extension, so
// ".lng" by itself is rejected.
bool HasLanguageExtension(std::string_view name) {
  if (name.size() <= kExtension.size()) return false;
  std::string_view tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

std::vector<std::string> ListLanguages(const std::string& langFolder) {
  std::vector<std::string> languages;
  if (DIR* dir = opendir(langFolder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Names that start with a dot are skipped, which also drops "." and "..".
      if (name.empty() || name.front() == '.' || !HasLanguageExtension(name)) continue;
      struct stat info {};
      // stat runs on the full path; entries that cannot be read, or that are folders, are left
      // out.
      if (stat(JoinPath(langFolder, name).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      // Strips the extension and raises only the first letter, so "french.LNG" becomes "French".
      // The length check above leaves at least one character.
      name.resize(name.size() - kExtension.size());
      name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
      languages.push_back(std::move(name));
    }
    closedir(dir);
  }
  std::sort(languages.begin(), languages.end());
  if (languages.empty()) languages.emplace_back("English");
  return languages;
}

LanguagePage::LanguagePage(ConfigBus& bus, QWidget* parent) : SettingsPage(bus, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeLabel(T("Choose the language Muravel speaks. The change takes effect "
                                "after Muravel is restarted."),
                              false, true));
  languages_ = new QComboBox(this);
  for (const std::string& name : ListLanguages(JoinPath(bus.appFolder().toStdString(), "lang"))) {
    languages_->addItem(QString::fromStdString(name));
  }
  layout->addWidget(languages_, 0, Qt::AlignLeft);
  layout->addStretch();
  // A stored language without a file here stays selected by nobody rather than replaced.
  QString stored = QString::fromStdString(lang::ProductLanguage());
  // MatchFixedString compares case-insensitively. When nothing matches, findText gives -1 and the
  // box shows no selection, which apply then leaves unwritten.
  languages_->setCurrentIndex(languages_->findText(stored, Qt::MatchFixedString));
}

void LanguagePage::apply() {
  if (languages_->currentIndex() < 0) return;
  WriteIniSetting(names::kMuravelSection, names::kLang, languages_->currentText().toStdString(),
                  names::kMuravelIni);
}

}  // namespace mv::config
