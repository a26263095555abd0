#include "messages/catalogue.h"

#include <iterator>

#ifndef VEMTRA_DOWNLOAD_SITE
#error "VEMTRA_DOWNLOAD_SITE names the site of message 16; the build sets it"
#endif

namespace vemtra {
namespace {
// Ids 5, 7, 23, 24, 26, 28, 31 and 33 are kept for their numbers; nothing emits them.
constexpr const char* Catalogue[MessageCount] = {
    "Error, patch is corrupted!",                                                      // 0
    "Error, writing patched file failed!",                                             // 1
    "Error, reading source file failed!",                                              // 2
    "Error, reading patchfile failed!",                                                // 3
    "Error, reading written parts failed!",                                            // 4
    "Too many parameters! ",                                                           // 5
    "Error, opening \"%s\" for patching failed,%nthis file probably does not exist!",  // 6
    "Testmode enabled, no files will be changed.%n%n",                                 // 7
    "Error, buffering patchdata in temp files failed!",                                // 8
    "Error, writing file \"%m\" failed!",                                              // 9
    "Error, opening temp file failed!",                                                // 10
    "%nError, access denied for replacing this file with temporary created update.%nProbably you are trying to overwrite a file currently in use. Please close all%nprograms or reboot to ensure it's not in use. Then apply the patch again!",  // 11
    "Error, internal file checksum mismatch! Please contact author!",  // 12
    "%nError, \"%p\" unreadable or not a patchfile.",                  // 13
    "%nError, cannot open patchfile \"%p\" for reading!",              // 14
    "%nError, \"%p\" is no patchfile.",                                // 15
    "%nError, this version of Vemtra can't apply this patch!%nFind matching version at " VEMTRA_DOWNLOAD_SITE
    "/korvel/vemtr%s.htm",  // 16
    "%nThe patch is not applicable to it or you denied to do so. Please use%nthe \"Browse\" button to choose the target software and then press the%n\"Apply\" button.",  // 17
    "Error, patch is not applicable to \"%s\".",                                 // 18
    "Checking patchinfo for file \"%m\": ",                                      // 19
    "Skipping embedded file \"%m\".",                                            // 20
    "Writing embedded file \"%m\".",                                             // 21
    "Patching file \"%m\": ",                                                    // 22
    "Decoding & integrity checking...%n%n",                                      // 23
    "%nScanning all your local hard disks for target files...%n",                // 24
    "%nTests Ok. Now applying the patch.%n%n",                                   // 25
    "%nOk. Patch applicable to \"%s\".%n",                                       // 26
    "%nOk, patch applied successfully.",                                         // 27
    "Please press any key... ",                                                  // 28
    "The patch is applicable to \"%s\". Do you want to apply the patch to it?",  // 29
    "Usage: Patchname [old] %n%nold: path to older data%n",                      // 30
    "Illegal option \"%s\" used! ",                                              // 31
    "%nError, access denied for moving this file to backup dir. Probably you%nare trying to overwrite a file currently in use. Please close all programs%nor reboot to make sure its not in use. Then apply the patch again!",  // 32
    " (y/n) ",                                               // 33
    "Checking if the patch can be applied to \"%s\" ...%n",  // 34
    "\x01"
    "(no matching source)%nWarning, cannot create new file, but patched software will work without it.%n",  // 35
    "\x01"
    "(no matching source)%nError, cannot create new file, but patched software won't work without it.%n",  // 36
    "\x01"
    "(ok, already updated)",  // 37
    "\x01"
    "(ok)",  // 38
};
}  // namespace

std::string_view CatalogueText(MessageId id) {
  const auto index = static_cast<size_t>(id);
  return index < std::size(Catalogue) ? Catalogue[index] : "";
}

}  // namespace vemtra
