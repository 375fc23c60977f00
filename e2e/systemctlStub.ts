// A systemctl without a user service manager: the background service can never start here, so
// the in-app server takes over (as on a machine without a user session). Written once per test
// process into a folder of its own: a script rewritten in place while another test's core runs it
// cannot be started ("text file busy"), and that core would find no server to start.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const SYSTEMCTL_STUB = path.join(
  mkdtempSync(path.join(tmpdir(), 'vantrel-e2e-stubs-')),
  'systemctl-no-user-manager',
);
writeFileSync(SYSTEMCTL_STUB, '#!/bin/sh\n[ "$2" = "show-environment" ] && exit 1\nexit 0\n', {
  mode: 0o755,
});
