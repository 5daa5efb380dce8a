// The extension history: the items of ComboBox1, kept as the keys of section
// "Extensions" in the settings file (beside the executable, or in the user's configuration
// folder for a program the user cannot write beside), each with an empty value.

#include <QByteArray>
#include <QVariant>
#include <memory>
#include <vector>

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
constexpr int kBytesRole = Qt::UserRole;    // an item's exact Shift-JIS bytes

}  // namespace

void TfrmStart::AddHistoryItem(const std::string& sjis) {
    ui_->ComboBox1->addItem(platform::SjisToQString(sjis), QByteArray::fromStdString(sjis));
}

std::string TfrmStart::HistoryItem(int index) const {
    const QVariant bytes = ui_->ComboBox1->itemData(index, kBytesRole);
    if (bytes.typeId() == QMetaType::QByteArray) return bytes.toByteArray().toStdString();
    return platform::QStringToSjis(ui_->ComboBox1->itemText(index));
}

void TfrmStart::PutFirstInHistory(const std::string& sjis) {
    const QString typed = ui_->ComboBox1->currentText();
    int found = -1;
    for (int i = 0; i < ui_->ComboBox1->count() && found < 0; ++i) {
        if (platform::SameSjisNoCase(HistoryItem(i), sjis)) found = i;
    }
    if (found < 0) {
        AddHistoryItem(sjis);
        found = ui_->ComboBox1->count() - 1;
    }
    if (found != 0) {
        const QString text = ui_->ComboBox1->itemText(found);
        const QVariant bytes = ui_->ComboBox1->itemData(found, kBytesRole);
        ui_->ComboBox1->removeItem(found);
        ui_->ComboBox1->insertItem(0, text, bytes);
    }
    // The field keeps the text as it was entered.
    if (ui_->ComboBox1->currentText() != typed) ui_->ComboBox1->setEditText(typed);
}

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
        AddHistoryItem(std::string(name.substr(0, kItemMax)));
        at += name.size() + 1;
    }
    if (ui_->ComboBox1->count() > 0) ShowHistoryItem(0);
}

// One save of every item, all or nothing.
void TfrmStart::SaveHistory() {
    const std::string path = platform::SettingsFilePath();
    std::vector<platform::ProfileItem> items;
    for (int i = 0; i < ui_->ComboBox1->count(); ++i) {
        std::string key = HistoryItem(i);
        // Left out: an empty key (it would end every later load at that line and hide the
        // rest of the history), a key the writer would cut short (a new, wrong key), and a
        // pattern the file cannot give back as a key ("=", a leading ";"): each would add a
        // line at every save.
        if (key.empty() || key.size() > kKeyMax || !platform::ProfileCanHoldKey(key)) continue;
        items.push_back({kSection, std::move(key), ""});
    }
    // The configuration folder comes into being with the first entry written to it; when it
    // cannot be made, the write fails and says so.
    if (!items.empty()) platform::MakeSettingsFolder(path);
    if (!platform::WriteProfileStrings(items, path)) {
        std::string hostPathSjis;
        platform::Utf8ToSjis(path, hostPathSjis);
        throw platform::PlatformError(hostPathSjis + platform::Sjis(u8" に書き込めません"));
    }
}
