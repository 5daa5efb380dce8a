// The extension history: the items of ComboBox1, kept as the keys of section
// "Extensions" in the settings file (beside the executable, or in the user's configuration
// folder for a program the user cannot write beside), each with an empty value.

#include <memory>

#include "Frmmain/frmmain.h"
#include "platform/profile.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"
#include "platform/settingspath.h"
#include "platform/sjis.h"
#include "ui_frmmain.h"

namespace {

const char kSection[] = "Extensions";
constexpr std::size_t kKeyListSize = 8192;  // bytes, one fetch of the whole key list
constexpr std::size_t kItemMax = 255;       // bytes of a loaded item
constexpr std::size_t kKeyMax = 127;        // bytes of a key the writer is given

}  // namespace

void TfrmStart::LoadHistory() {
    const std::string path = platform::SettingsFilePath();
    auto buf = std::make_unique<char[]>(kKeyListSize);
    const std::size_t got = platform::GetProfileKeyNames(kSection, buf.get(), kKeyListSize, path);
    // Only names whose ending NUL lies within the bytes returned are whole. A list that did
    // not fit is cut at the buffer's end, and its last name may be cut short: that name is
    // not loaded, since saved back it would become a new, wrong key. It stays in the file,
    // which the save never shrinks.
    const std::size_t lastEnd = std::string_view(buf.get(), got).rfind('\0');
    const std::size_t usable = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
    for (std::size_t at = 0; at < usable && buf[at] != '\0';) {
        const std::string_view name(buf.get() + at);
        ui_->ComboBox1->addItem(platform::SjisToQString(name.substr(0, kItemMax)));
        at += name.size() + 1;
    }
    if (ui_->ComboBox1->count() > 0) ui_->ComboBox1->setEditText(ui_->ComboBox1->itemText(0));
}

void TfrmStart::SaveHistory() {
    const std::string path = platform::SettingsFilePath();
    bool folderMade = false;
    for (int i = 0; i < ui_->ComboBox1->count(); ++i) {
        const std::string key = platform::QStringToSjis(ui_->ComboBox1->itemText(i));
        // An empty key would end every later load at that line and hide the rest of the
        // history; a key the writer would cut short would add a new, wrong key.
        if (key.empty() || key.size() > kKeyMax) continue;
        // The configuration folder comes into being with the first entry written to it;
        // when it cannot be made, the write fails and says so.
        if (!folderMade) folderMade = platform::MakeSettingsFolder(path);
        if (!platform::WriteProfileString(kSection, key, "", path)) {
            std::string hostPathSjis;
            platform::Utf8ToSjis(path, hostPathSjis);
            throw platform::PlatformError(hostPathSjis + platform::Sjis(u8" に書き込めません"));
        }
    }
}
