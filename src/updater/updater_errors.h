// The kinds of the updater's errors the interface words itself, and the one place their Chinese
// texts are made.
#pragma once

#include <string_view>

#include "common/result.h"

namespace updater {

enum class UpdaterErrorKind {
  kBusy,                // an update is already running
  kNotRunning,          // a cancel came while no update was running
  kNoGateway,           // no update gateway to try
  kGatewayUnreachable,  // fields "gateway", "detail" (the transport's own text)
  kGatewayStatus,       // fields "gateway", "detail" ("HTTP 502 Bad Gateway")
  kGatewayUnreadable,   // fields "gateway", "detail" (the reader's own text)
  kSignatureRejected,   // the manifest's signature does not verify
  kDowngrade,           // fields "version", "current"
  kDownloadFailed,      // field "detail" (every mirror's record)
  kCancelled,           // the run was cancelled before anything was installed
  kPackageIncomplete,   // field "file": a file the application needs to start is missing
  kNoMirror,            // the manifest names no HTTPS download address
  kNoDomesticMirror,    // the mainland lock is on and no mainland mirror is named
  kCacheFolderFailed,   // field "detail": the local updates folder could not be made
  kUnpackFolderFailed,  // field "detail": the folder to unpack into could not be made
  kUnpackFailed,        // field "detail" (the unpacker's own text, e.g. a link leaving the package)
  kPackageAppMissing,   // field "folder": the package holds no application folder
  kTargetUnsafe,        // field "target": the install folder is one that must not be replaced
  kTargetNotWritable,   // field "folder": the folder the application lies in cannot be written
  kInstallScriptFailed,   // field "detail": the swap script could not be written
  kInstallerStartFailed,  // field "detail": the swap script could not be started
  // The release manifest could not be checked, so the update was refused; field "reason":
  // "algorithm" (field "detail": the algorithm named), "payload_encoding" and
  // "signature_encoding" (field "detail": the decoder's text), "signature_length", "public_key"
  // (fields "key_problem": "missing", "encoding", "length" or "not_ed25519", and "detail": its
  // text), "platform" (fields "want", "got"),
  // "no_manifest" (the answer holds none).
  kManifestRejected,
};

std::string_view error_kind_name(UpdaterErrorKind kind);

// The error of `kind`, its text made from `fields` (the parts the kind's comment names).
common::Error updater_error(UpdaterErrorKind kind, common::ErrorFields fields = {});

}  // namespace updater
