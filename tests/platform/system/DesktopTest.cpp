/*
 * Checks the desktop side of the platform layer: whether a URL scheme has a registered handler
 * program, how mailto links are built and opened, and how device and system names are read. For
 * handler lookup, the tests write desktop entries and mimeapps lists into temporary folders and
 * pass those folders and lists to hasUrlHandler. For opening links, they use FakeDesktop, whose
 * recorder collects each URL that was opened and which installs programs on request. The device
 * tests read from a root folder given to them, or from the running machine.
 */
#include "platform/system/Device.h"
#include "platform/system/ExternalLinks.h"
#include "platform/system/Mail.h"
#include "support/FakeDesktop.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testing_support::FakeDesktop;
using testing_support::writeFile;

namespace {

// One handler scenario: the files to write and whether mailto should then count as handled.
struct HandlerCase {
  const char *name;
  // Files below the fake desktop's root: "system/<path>" is in the system's applications
  // folder, "user/<path>" in the user's, "mimeapps" the user's mimeapps.list.
  std::vector<std::pair<const char *, const char *>> files;
  // Expected result of hasUrlHandler for the mailto scheme.
  bool registered;
};

// kMailEntry declares the mailto scheme through its x-scheme-handler/mailto type. kPlainEntry
// declares only text/plain, so it counts as a mailto handler only when a mimeapps list names it.
const char *kMailEntry = "[Desktop Entry]\nType=Application\nName=Mail\nMimeType=text/plain;x-scheme-handler/mailto;\n";
const char *kPlainEntry = "[Desktop Entry]\nType=Application\nName=Editor\nMimeType=text/plain;\n";

class MailHandlerTable : public testing::TestWithParam<HandlerCase> {};

TEST_P(MailHandlerTable, FindsARegisteredProgram) {
  QTemporaryDir root;
  // The fake desktop's three places: the system applications folder, the user applications folder,
  // and the user's mimeapps list.
  const QString system = root.filePath("system"), user = root.filePath("user"), mimeapps = root.filePath("mimeapps.list");
  QDir().mkpath(system);
  QDir().mkpath(user);
  // The "mimeapps" key maps to the list file; every other key is a path below the root, so
  // "system/kde/mail.desktop" lands in a subfolder of the system folder.
  for (const auto &[path, text] : GetParam().files) {
    const QString name = QString::fromUtf8(path);
    writeFile(name == "mimeapps" ? mimeapps : root.filePath(name), text);
  }
  // The user folder comes before the system folder, so in UserHidesTheSystemProgram the user's
  // mail.desktop with Hidden=true hides the system entry of the same name.
  EXPECT_EQ(platform::hasUrlHandler("mailto", {user, system}, {mimeapps}), GetParam().registered);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, MailHandlerTable,
    testing::Values(
        HandlerCase{"NothingInstalled", {}, false},
        HandlerCase{"ProgramDeclaresTheScheme", {{"system/mail.desktop", kMailEntry}}, true},
        HandlerCase{"ProgramInAVendorFolder", {{"system/kde/mail.desktop", kMailEntry}}, true},
        HandlerCase{"OnlyOtherTypes", {{"system/editor.desktop", kPlainEntry}}, false},
        HandlerCase{"SimilarSchemeIsNotTheScheme",
                    {{"system/x.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/mailtox;\n"}}, false},
        HandlerCase{"TypeOutsideTheEntryGroup",
                    {{"system/x.desktop", "[Desktop Action new]\nMimeType=x-scheme-handler/mailto;\n"}}, false},
        HandlerCase{"HiddenEntry", {{"system/mail.desktop", "[Desktop Entry]\nHidden=true\nMimeType=x-scheme-handler/mailto;\n"}}, false},
        HandlerCase{"UserHidesTheSystemProgram",
                    {{"system/mail.desktop", kMailEntry}, {"user/mail.desktop", "[Desktop Entry]\nHidden=true\n"}}, false},
        HandlerCase{"DefaultNamesAnInstalledProgram",
                    {{"system/editor.desktop", kPlainEntry},
                     {"mimeapps", "[Default Applications]\nx-scheme-handler/mailto=editor.desktop;\n"}}, true},
        HandlerCase{"DefaultNamesAVendorFolderProgram",
                    {{"system/vendor/editor.desktop", kPlainEntry},
                     {"mimeapps", "[Default Applications]\nx-scheme-handler/mailto=vendor-editor.desktop\n"}}, true},
        HandlerCase{"DefaultNamesAMissingProgram",
                    {{"mimeapps", "[Default Applications]\nx-scheme-handler/mailto=gone.desktop;\n"}}, false},
        HandlerCase{"AddedAssociation",
                    {{"system/editor.desktop", kPlainEntry},
                     {"mimeapps", "[Added Associations]\nx-scheme-handler/mailto=editor.desktop;\n"}}, true},
        HandlerCase{"RemovedAssociation",
                    {{"system/mail.desktop", kMailEntry},
                     {"mimeapps", "[Removed Associations]\nx-scheme-handler/mailto=mail.desktop;\n"}}, false}),
    [](const testing::TestParamInfo<HandlerCase> &info) { return std::string(info.param.name); });

// Both the mimeapps list and one desktop entry are FIFOs here.
TEST(MailHandler, SpecialFilesInPlaceOfListsNeverBlock) {
  QTemporaryDir root;
  const QString apps = root.filePath("apps"), mimeapps = root.filePath("mimeapps.list");
  QDir().mkpath(apps);
  writeFile(QDir(apps).filePath("mail.desktop"), kMailEntry);
  ASSERT_EQ(mkfifo(mimeapps.toLocal8Bit().constData(), 0600), 0);
  ASSERT_EQ(mkfifo(QDir(apps).filePath("pipe.desktop").toLocal8Bit().constData(), 0600), 0);
  // A FIFO with no writer would block a plain read for ever; it is skipped instead.
  EXPECT_TRUE(platform::hasUrlHandler("mailto", {apps}, {mimeapps}));
  // With mail.desktop gone, only the FIFO entry is left, and a list path that does not exist is
  // added. The answer must then be false, reached without blocking or failing.
  QFile::remove(QDir(apps).filePath("mail.desktop"));
  EXPECT_FALSE(platform::hasUrlHandler("mailto", {apps}, {mimeapps, root.filePath("missing.list")}));
}

// The recipient contains ?, & and = characters and the body contains ?body= and #. All of them
// must stay inside their own part instead of starting new link fields.
TEST(MailLink, EncodesEveryPartSoNothingAddsFields) {
  platform::MailMessage message;
  message.recipients = {"help@parvolens.example?cc=someone@else.example&bcc=x@y.example"};
  message.subject = "[Demo & Co]";
  message.body = "\n\nsee ?body=1 & #2\nDemo - 1.2";
  const QUrl url = platform::mail::mailtoUrl(message);
  ASSERT_TRUE(url.isValid());
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_EQ(url.path(), "help@parvolens.example?cc=someone@else.example&bcc=x@y.example")
      << "an address with link syntax stays one address";
  const QUrlQuery query(url);
  // Only subject and body are query items, so the address's "?cc=" and "&bcc=" did not become
  // fields.
  EXPECT_EQ(query.queryItems().size(), 2);
  EXPECT_FALSE(query.hasQueryItem("cc"));
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "[Demo & Co]");
  // Each \n in the body becomes \r\n, so "\n\n" at the start turns into "\r\n\r\n".
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "\r\n\r\nsee ?body=1 & #2\r\nDemo - 1.2");
  EXPECT_TRUE(url.toEncoded().contains("%0D%0A")) << "line breaks travel as CR LF";
}

// With a fresh FakeDesktop, no program declares mailto, so canSendMail and compose both fail and
// nothing is opened. After installProgram registers one, compose opens exactly the link that
// mailtoUrl builds from the same message.
TEST(MailLink, OpensOnlyWhenAMailProgramIsRegistered) {
  FakeDesktop desktop;
  platform::MailMessage message{{"a@b.example"}, "[Demo]", "hello"};
  EXPECT_FALSE(platform::mail::canSendMail());
  EXPECT_FALSE(platform::mail::compose(message));
  EXPECT_TRUE(desktop.recorder.urls.isEmpty()) << "no mail program: nothing is opened";

  desktop.installProgram("mail.desktop", {"mailto"});
  EXPECT_TRUE(platform::mail::canSendMail());
  EXPECT_TRUE(platform::mail::compose(message));
  ASSERT_EQ(desktop.recorder.urls.size(), 1);
  EXPECT_EQ(desktop.recorder.urls[0], platform::mail::mailtoUrl(message));
}

// requestReview needs a handler for the appstream scheme; a mailto handler is not enough. An entry
// installed in the user's folder counts, and each request opens the page again.
TEST(SoftwareCentre, OpensTheProgramPageOnlyWhenOneIsRegistered) {
  FakeDesktop desktop;
  desktop.installProgram("mail.desktop", {"mailto"});
  EXPECT_FALSE(platform::store::requestReview()) << "a mail program is no software centre";
  EXPECT_TRUE(desktop.recorder.urls.isEmpty());

  desktop.installProgram("software.desktop", {"appstream"}, /*user=*/true);
  EXPECT_TRUE(platform::store::requestReview());
  EXPECT_TRUE(platform::store::requestReview()) << "each request opens the page again";
  ASSERT_EQ(desktop.recorder.urls.size(), 2);
  EXPECT_EQ(desktop.recorder.urls[0].toString(), "appstream://" + platform::store::applicationId());
}

// productName reads the firmware files below the given root. An empty root gives "". The explicit
// length of 23 keeps the trailing NUL in the board model file, and the reader must drop it. Once a
// DMI product_name exists, it wins over the board model, and its trailing newline is dropped.
TEST(Device, ReadsTheProductNameFromTheFirmware) {
  QTemporaryDir root;
  EXPECT_EQ(platform::device::productName(root.path()), "") << "no firmware files";
  writeFile(root.filePath("sys/firmware/devicetree/base/model"), QByteArray("Raspberry Pi 4 Model B\0", 23));
  EXPECT_EQ(platform::device::productName(root.path()), "Raspberry Pi 4 Model B") << "a board's model, NUL cut";
  writeFile(root.filePath("sys/class/dmi/id/product_name"), "ThinkPad X1 Carbon Gen 9\n");
  EXPECT_EQ(platform::device::productName(root.path()), "ThinkPad X1 Carbon Gen 9") << "the PC's name comes first";
}

TEST(Device, ReadsTheSystemFromOsRelease) {
  const QString text = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                       "VERSION_ID='12'\nID=debian\n";
  // Both double and single quotes are stripped from values, as NAME and VERSION_ID show.
  EXPECT_EQ(platform::device::osReleaseValue(text, "NAME"), "Debian GNU/Linux");
  EXPECT_EQ(platform::device::osReleaseValue(text, "VERSION_ID"), "12");
  EXPECT_EQ(platform::device::osReleaseValue(text, "ID"), "debian");
  // VERSION is a prefix of VERSION_ID, so matching must be on the whole key.
  EXPECT_EQ(platform::device::osReleaseValue(text, "VERSION"), "") << "missing key";
}

TEST(Device, DescribesThisMachineWithoutEmptyParts) {
  // Uses the real machine: each of the five parts must be filled in, and the hardware part must be
  // the same string hardwarePlatform gives.
  const platform::device::Description d = platform::device::current();
  for (const QString &part : {d.model, d.hardware, d.systemFamily, d.systemName, d.systemVersion})
    EXPECT_FALSE(part.isEmpty());
  EXPECT_EQ(d.hardware, platform::device::hardwarePlatform());
}

}  // namespace
