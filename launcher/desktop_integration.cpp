/*
 * Registers an application with the desktop (menu shortcut, uninstall entry, file associations,
 * URL schemes or a native desktop entry) and later takes all of that away together with the
 * installed files. IntegrateWithDesktop compares a small record in the install directory with the
 * executable's path and version, and writes the pieces and then the record when they differ.
 * RunUninstall asks, takes the instance guard and then the installation lock, removes the files
 * and last the registrations. Both sides work out names and ids from the same settings and
 * payload, so a changed naming rule would leave earlier registrations behind.
 */
#include "desktop_integration.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "byte_order.h"
#include "executable_image.h"
#include "install_location.h"
#include "installation.h"
#include "packed_settings.h"
#include "payload.h"
#include "platform.h"
#include "runtime_layout.h"
#include "tree_removal.h"
#include "zlib.h"

namespace {

// What the install directory keeps of the integration (which executable it points at) and the
// uninstaller, each named after the application: applications that share a folder keep their own.
std::string IntegrationRecordName(const std::string& applicationName) {
  // RunUninstall builds this name again to tell RemoveInstallation what to delete, so the writer
  // and the remover must both go through here. An application "Sketch" gets
  // "carton.Sketch.integration".
  return "carton." + applicationName + ".integration";
}
std::string UninstallerName(const std::string& applicationName) { return "carton-uninstall-" + applicationName + ".exe"; }
// The names an older carton gave them, one for whichever application was integrated last.
constexpr const char* kSharedIntegrationRecord = "carton.integration";
constexpr const char* kSharedUninstaller = "carton-uninstall.exe";

// The integration record is a few lines.
constexpr uint64_t kSmallFileLimit = 64 * 1024;

// A zip archive of one stored entry: the uninstaller's runtime archive, which carries nothing
// but its settings.
std::string OneEntryArchive(const std::string& name, const std::string& data) {
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                                                   static_cast<uInt>(data.size())));
  // Builds both kinds of header, because the central one repeats the fields of the local one with
  // a version in front and five fields behind. Without the name a local header is 30 bytes and a
  // central one 46. The order and width of the fields are the format itself.
  auto header = [&](uint32_t signature, bool central) {
    std::string bytes;
    AppendLittle(&bytes, signature, 4);
    if (central) AppendLittle(&bytes, 20, 2);  // made by
    AppendLittle(&bytes, 20, 2);               // needed to extract
    AppendLittle(&bytes, 0, 2);                // flags
    AppendLittle(&bytes, 0, 2);                // stored
    AppendLittle(&bytes, 0, 2);                // time
    // The date packs year since 1980, month and day, so 0x21 is month 1 (1 << 5) plus day 1; a
    // plain 0 would be no valid date. Being fixed, it lets equal settings give equal bytes.
    AppendLittle(&bytes, 0x21, 2);             // 1980-01-01
    AppendLittle(&bytes, crc, 4);
    // The compressed and the plain size are the same number, since a stored entry is not
    // compressed.
    AppendLittle(&bytes, data.size(), 4);
    AppendLittle(&bytes, data.size(), 4);
    AppendLittle(&bytes, name.size(), 2);
    AppendLittle(&bytes, 0, 2);  // extra
    if (central) {
      AppendLittle(&bytes, 0, 2);   // comment
      AppendLittle(&bytes, 0, 2);   // disk
      AppendLittle(&bytes, 0, 2);   // internal attributes
      AppendLittle(&bytes, 0, 4);   // external attributes
      AppendLittle(&bytes, 0, 4);   // local header at 0
    }
    return bytes + name;
  };
  const std::string local = header(0x04034B50, false) + data;
  const std::string central = header(0x02014B50, true);
  // The end record: no disk numbers, one entry on this disk and one in all, then the size and
  // offset of the central directory. That offset is the length of the local part, which stands
  // right before it. With a name of 8 bytes and 100 bytes of data, local is 138 bytes, central 54
  // and this record 22, so the archive has 214.
  std::string end;
  AppendLittle(&end, 0x06054B50, 4);
  AppendLittle(&end, 0, 4);
  AppendLittle(&end, 1, 2);
  AppendLittle(&end, 1, 2);
  AppendLittle(&end, central.size(), 4);
  AppendLittle(&end, local.size(), 4);
  AppendLittle(&end, 0, 2);
  return local + central + end;
}

// The uninstaller: this launcher's own image with a payload that names the application and
// says it only removes it. Kept in the install directory, it works wherever the executable is.
bool WriteUninstaller(const std::string& modulePath, const PayloadInfo& payload, const PackedSettings& settings,
                      const std::string& installDirectory) {
  // The payload is the last thing before payload.end, so its length taken from that end gives
  // where it begins. With an end of 1000 and a payload of 700 bytes, the first 300 bytes of the
  // file are read.
  const uint64_t payloadBytes = kPayloadFixedBytes + payload.jarSize + payload.runtimeSize +
                                payload.applicationName.size() + payload.mainClassName.size();
  // Checked before the subtraction below, which is unsigned and would wrap round to a huge size.
  if (static_cast<uint64_t>(payload.end) < payloadBytes) return false;
  std::string image;
  FILE* file = OpenFile(modulePath.c_str(), "rb");
  if (file == nullptr) return false;
  image.resize(static_cast<std::size_t>(static_cast<uint64_t>(payload.end) - payloadBytes));
  // Asking for one item of the full size makes a short read count as a failure. An empty image is
  // not indexed.
  const bool read = image.empty() || std::fread(&image[0], image.size(), 1, file) == 1;
  std::fclose(file);
  const uint64_t end = read ? ExecutableImageEnd(ByteView(image)) : 0;
  if (end == 0) return false;
  // Drops whatever lies between the end of the executable proper and the payload, so the new
  // payload follows the image directly.
  image.resize(end);
  PeImage pe;
  // Only a PE image with enough directories has this entry. The eight zero bytes clear both its
  // offset and its size; an image of another format stays as it is.
  if (ReadPeImage(ByteView(image), &pe, false) && pe.directoryCount > kPeSecurityDirectory) {
    StoreLittle(&image[pe.DirectoryOffset(kPeSecurityDirectory)], 0, 8);  // the original's signature is not its
  }
  // All other settings are kept, because the uninstaller has to find the same menu folder,
  // extensions, schemes and desktop entry id that were registered.
  PackedSettings own = settings;
  own.uninstaller = true;
  const std::string runtime = OneEntryArchive(kPackedSettingsEntry, EncodePackedSettings(own));
  // The same layout as a full payload, header, runtime archive and trailer, but with no jar
  // between them.
  const std::string helper = image + EncodePayloadHeader(payload.applicationName, payload.mainClassName,
                                                         payload.version) +
                             runtime + EncodePayloadTrailer(runtime.size(), 0);
  return WriteWholeFile(JoinPath(installDirectory, UninstallerName(payload.applicationName)), helper);
}

// A failed step goes to the trace only; the steps after it still run.
void Note(bool done, const char* what) { Trace("desktop integration: %s %s", what, done ? "written" : "NOT written"); }

void WriteUninstallEntry(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath,
                         const std::string& installDirectory) {
  // Comes before the size is taken below, so that TreeBytes counts the uninstaller too.
  Note(WriteUninstaller(modulePath, payload, settings, installDirectory), "the uninstaller");
  UninstallRegistration entry;
  entry.application = payload.applicationName;
  entry.version = std::to_string(payload.version);
  entry.publisher = settings.publisher;
  entry.icon = modulePath;
  entry.installLocation = installDirectory;
  entry.uninstaller = JoinPath(installDirectory, UninstallerName(payload.applicationName));
  entry.uninstallArgument = kUninstallArgument;
  entry.quietUninstallArgument = kQuietUninstallArgument;
  entry.sizeBytes = TreeBytes(installDirectory);
  Note(RegisterUninstaller(entry), "the uninstall entry");
}

void WriteAssociations(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath) {
  // Extensions are held without their dot. One without a description gets a made-up one: "Sketch"
  // with "skt" becomes "Sketch skt file".
  for (const auto& association : settings.fileAssociations) {
    ExtensionAssociation wanted;
    wanted.application = payload.applicationName;
    wanted.extension = association.first;
    wanted.description =
        association.second.empty() ? payload.applicationName + " " + association.first + " file" : association.second;
    wanted.program = modulePath;
    Note(AssociateExtension(wanted), ("the association of ." + association.first).c_str());
  }
  // Told once after the loop, not for each extension.
  if (!settings.fileAssociations.empty()) NotifyAssociationsChanged();
}

void WriteUrlSchemes(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath) {
  for (const std::string& scheme : settings.urlSchemes) {
    std::string why;
    const bool done = RegisterUrlScheme(SchemeRegistration{payload.applicationName, scheme, modulePath}, &why);
    Note(done, ("the URL scheme " + scheme).c_str());
    if (!done) Trace("desktop integration: %s", why.c_str());
  }
}

void RemoveUrlSchemes(const PackedSettings& settings, const PayloadInfo& payload) {
  for (const std::string& scheme : settings.urlSchemes) UnregisterUrlScheme(payload.applicationName, scheme);
}

// Native here means any target system but Windows.
bool IsNative() { return HostTarget().system != TargetSystem::kWindows; }

// Natively the menu entry, the extensions and the schemes are one desktop entry.
void WriteNativeDesktopEntry(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath,
                             const std::string& installDirectory) {
  if (!IsNative()) return;
  DesktopEntry entry;
  entry.application = payload.applicationName;
  entry.id = DesktopEntryId(settings, payload);
  entry.program = modulePath;
  entry.windowClass = WindowClassOf(payload.mainClassName);
  entry.inMenu = settings.startMenu;
  entry.categories = settings.categories;
  entry.extensions = settings.fileAssociations;
  entry.schemes = settings.urlSchemes;
  // The icon is named only when its file is there; otherwise the entry's iconFile stays unset.
  const std::string icon = RuntimeFile(installDirectory, kPackedIconFile);
  if (IsRegularFile(icon.c_str())) entry.iconFile = icon;
  std::string why;
  const bool done = WriteDesktopEntry(entry, &why);
  Note(done, ("the desktop entry " + entry.id).c_str());
  if (!done) Trace("desktop integration: %s", why.c_str());
}

// Goes by the settings, not by the record, so it removes what the settings of the running
// executable name. With entryToo false the uninstall entry stays.
void RemoveDesktopIntegration(const PackedSettings& settings, const PayloadInfo& payload, bool entryToo) {
  RemoveUrlSchemes(settings, payload);
  if (IsNative()) RemoveDesktopEntry(payload.applicationName, DesktopEntryId(settings, payload));
  if (settings.startMenu) RemoveMenuShortcut(payload.applicationName, settings.startMenuFolder);
  for (const auto& association : settings.fileAssociations) {
    DissociateExtension(payload.applicationName, association.first);
  }
  if (!settings.fileAssociations.empty()) NotifyAssociationsChanged();
  if (settings.uninstallEntry && entryToo) UnregisterUninstaller(payload.applicationName);
}

// Asks whether to remove: a box without a console, the question on the console otherwise.
bool ConfirmRemoval(const std::string& name) {
  const std::string question = "Remove " + name + " and everything it installed for you from this computer?";
  if (!StandardOutputIsSeen()) return AskYesNo(question);
  std::printf("%s [y/N] ", question.c_str());
  std::fflush(stdout);
  char answer[16] = {};
  // Only the first character counts: "yes" agrees, while an empty line, a leading space or the end
  // of input means no.
  return std::fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

// A configured id is taken unchanged. Otherwise characters other than letters, digits, '_', '-'
// and '.' become dashes, so "My App" gives "My-App". The cast matters because isalnum is undefined
// for negative values.
std::string DesktopEntryId(const PackedSettings& settings, const PayloadInfo& payload) {
  if (!settings.appId.empty()) return settings.appId;
  std::string id = payload.applicationName;
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') c = '-';
  }
  return id;
}

bool AnswersUninstall(const PackedSettings& settings) {
  // On Windows this needs the uninstall entry; elsewhere any wanted integration is enough.
  return settings.uninstallEntry || (IsNative() && WantsDesktopIntegration(settings));
}

bool WantsDesktopIntegration(const PackedSettings& settings) {
  return settings.startMenu || settings.uninstallEntry || !settings.fileAssociations.empty() ||
         !settings.urlSchemes.empty();
}

void IntegrateWithDesktop(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath,
                          const std::string& installDirectory) {
  if (!WantsDesktopIntegration(settings)) return;
  const std::string recordPath = JoinPath(installDirectory, IntegrationRecordName(payload.applicationName));
  const std::string record = "executable=" + modulePath + "\nversion=" + std::to_string(payload.version) + "\n";
  // The whole text must match, so a moved executable or another version writes everything again,
  // while settings changed under the same path and version do not.
  if (ReadSmallFile(recordPath, kSmallFileLimit) == record) return;  // in step with this executable
  if (settings.startMenu) {
    MenuShortcut shortcut;
    shortcut.name = payload.applicationName;
    shortcut.folder = settings.startMenuFolder;
    shortcut.program = modulePath;
    shortcut.description = payload.applicationName;
    Note(AddMenuShortcut(shortcut), "the Start-menu shortcut");
  }
  if (settings.uninstallEntry) WriteUninstallEntry(settings, payload, modulePath, installDirectory);
  WriteAssociations(settings, payload, modulePath);
  WriteUrlSchemes(settings, payload, modulePath);
  WriteNativeDesktopEntry(settings, payload, modulePath, installDirectory);
  // Written last: a run stopped before this point leaves the old record, and the next start does
  // the steps again.
  WriteWholeFile(recordPath, record);
}

int RunUninstall(const PackedSettings& settings, const PayloadInfo& payload, const std::string& modulePath,
                 bool quiet) {
  const std::string& name = payload.applicationName;
  if (!quiet && !ConfirmRemoval(name)) {
    std::printf("%s was not removed\n", name.c_str());
    return 1;
  }
  InstanceGuard guard;
  if (AcquireInstanceGuard(name.c_str(), &guard) != GuardResult::kTaken) {
    return ReportFailure(Fail(FailureKind::kRunningCopy, "can't remove " + name + " while it starts: try again in a moment"));
  }
  std::string installDirectory, dataDirectory;
  InstallationLock lock;
  if (FindInstallDirectory(name.c_str(), settings.localInstallRoot, &installDirectory, &dataDirectory)) {
    // No running copy's files are taken from under it.
    const std::string lockPath = JoinPath(installDirectory, kInstallationLockFile);
    // The lock is taken shared and then raised, and the raise is tried only once the share is
    // held. An empty string from the first call means success.
    const bool locked = LockInstallationShared(lockPath.c_str(), &lock).empty() &&
                        UpgradeInstallationLock(&lock) == LockUpgrade::kExclusive;
    // Failing to lock stops the removal only when the lock file exists; without one the removal
    // goes on.
    if (!locked && PathExists(lockPath.c_str())) {
      return ReportFailure(Fail(FailureKind::kRunningCopy, "can't remove " + name + ": close the running copy of " +
                                                               name + " first"));
    }
  }
  InstallationRemoval removal;
  // With no install directory there are no files to remove, but the registrations below still go.
  if (!installDirectory.empty()) {
    // Out of the folders that go.
    ChangeDirectory(dataDirectory.c_str());
    // Ends in the parent of the data directory, since a process's working directory can't be
    // deleted on Windows.
    ChangeDirectory("..");
    // The lock file lies in the directory about to go, so it is closed first; an open handle could
    // keep it there.
    CloseInstallationLock(&lock);
    removal = RemoveInstallation(installDirectory, dataDirectory, name,
                                 {IntegrationRecordName(name), UninstallerName(name)},
                                 {kSharedIntegrationRecord, kSharedUninstaller}, modulePath);
    // A running program's own file goes once it has ended.
    if (removal.runningInside) RemoveAfterExit(modulePath, removal.runningFolder);
  }
  // The shortcut and the associations go whatever stayed; the entry stays while files of the
  // installation do, so that the user can finish the removal later.
  RemoveDesktopIntegration(settings, payload, removal.complete);
  const std::string said = removal.complete ? name + " has been removed."
                                            : name + " has been removed, but for files some program holds open in " +
                                                  installDirectory;
  std::printf("%s\n", said.c_str());
  // Flushed before the box, which waits for the user.
  std::fflush(stdout);
  if (!quiet && !StandardOutputIsSeen()) ShowInformation(said);
  return removal.complete ? 0 : 1;
}
