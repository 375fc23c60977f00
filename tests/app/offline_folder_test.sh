#!/usr/bin/env bash
# A project whose folder is on a drive that is away: saving an edit that leaves the folder as it
# is works (a rename included) and creates nothing at the old path; a new folder on a volume that
# is not mounted is refused with words and not created (it would stand on the system disk in the
# volume's place); system trees are refused as too broad, and nothing is created in them.
# The drives are file systems mounted in a mount namespace of the test's own, over /mnt and
# /media, so the machine's own mounts are never touched.
# usage: offline_folder_test.sh path/to/vantrel
set -euo pipefail
if [ "${VT_IN_MOUNT_NS:-}" != 1 ]; then
  if ! unshare -rm --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace (unshare -rm) on this machine"
    exit 0
  fi
  VT_IN_MOUNT_NS=1 exec unshare -rm --propagation private bash "$0" "$@"
fi
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"

ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }
refused() {
  [ "$(json_get "$1" 'v["ok"]')" = false ] || fail "$2 was not refused: ${1:0:400}"
  [ "$(json_get "$1" 'v.get("kind", "")')" = "$3" ] || fail "$2: ${1:0:400}"
}

mount -t tmpfs vt-test-mnt /mnt
mount -t tmpfs vt-test-media /media
mkdir -p /mnt/usbdisk /media/alice
mount -t tmpfs vt-test-usbdisk /mnt/usbdisk
mkdir /mnt/usbdisk/Thesis

start_core a
created="$(core_call a create_case '{"name":"On the drive","securityLevel":"saas","sourceDir":"/mnt/usbdisk/Thesis"}')"
ok "$created" "create on the drive"
id="$(json_get "$created" 'v["value"]["id"]')"
[ "$(json_get "$created" 'v["value"]["source_dir"]')" = /mnt/usbdisk/Thesis ] || fail "bound: $created"

# The drive is unplugged: its mount point stays as an empty folder.
umount /mnt/usbdisk
[ -d /mnt/usbdisk ] && [ -z "$(ls -A /mnt/usbdisk)" ] || fail "the test's mount point is not empty"

# The edit dialog sends the bound folder back with a rename: saved, nothing created.
renamed="$(core_call a update_case "{\"caseId\":\"$id\",\"name\":\"Renamed while away\",\"securityLevel\":\"saas\",\"sourceDir\":\"/mnt/usbdisk/Thesis\",\"groupName\":\"\"}")"
ok "$renamed" "rename while the drive is away"
[ "$(json_get "$renamed" 'v["value"]["name"]')" = "Renamed while away" ] || fail "not renamed: $renamed"
[ "$(json_get "$renamed" 'v["value"]["source_dir"]')" = /mnt/usbdisk/Thesis ] || fail "binding changed: $renamed"
[ ! -e /mnt/usbdisk/Thesis ] || fail "an empty folder was created at the old path"

# Another folder on the drive that is away: refused with words, not created, nothing written.
other="$(core_call a update_case "{\"caseId\":\"$id\",\"name\":\"Other name\",\"securityLevel\":\"saas\",\"sourceDir\":\"/mnt/usbdisk/Other\"}")"
refused "$other" "a folder on the drive that is away" case_folders.offline
[ "$(json_get "$other" 'v["fields"]["path"]')" = /mnt/usbdisk/Other ] || fail "the refusal does not name the folder: $other"
[ ! -e /mnt/usbdisk/Other ] || fail "a folder was created on the mount point"
[ "$(json_get "$(core_call a list_cases)" '[c["name"] for c in v["value"] if c["id"] == "'"$id"'"][0]')" = "Renamed while away" ] ||
  fail "a refused edit left its rename"
refused "$(core_call a set_case_source_dir "{\"caseId\":\"$id\",\"sourceDir\":\"/mnt/usbdisk/Other/deeper\"}")" \
  "binding under the mount point" case_folders.offline
[ ! -e /mnt/usbdisk/Other ] || fail "a folder was created on the mount point"
# A removable volume whose mount point is gone altogether.
refused "$(core_call a set_case_source_dir "{\"caseId\":\"$id\",\"sourceDir\":\"/media/alice/USB/Thesis\"}")" \
  "a volume that is not there" case_folders.offline
[ ! -e /media/alice/USB ] || fail "a mount point was created"

# A folder under /mnt that is a plain folder in use (it holds files) takes a new project folder.
mkdir -p /mnt/plain && echo notes >/mnt/plain/notes.txt
ok "$(core_call a set_case_source_dir "{\"caseId\":\"$id\",\"sourceDir\":\"/mnt/plain/Thesis\"}")" "a new folder in a plain folder"
[ -d /mnt/plain/Thesis ] || fail "the folder in the plain folder was not created"

# The drive is back: a new folder on it is made and bound.
mount -t tmpfs vt-test-usbdisk /mnt/usbdisk
ok "$(core_call a set_case_source_dir "{\"caseId\":\"$id\",\"sourceDir\":\"/mnt/usbdisk/Other\"}")" "a folder on the drive once it is back"
[ -d /mnt/usbdisk/Other ] || fail "the folder was not created on the drive"

# System trees are too broad, and nothing is created in them.
for dir in /usr /etc /opt /boot /root /usr/share /etc/vantrel-test-never-created; do
  refused "$(core_call a set_case_source_dir "{\"caseId\":\"$id\",\"sourceDir\":\"$dir\"}")" "$dir" case_folders.too_broad
done
[ ! -e /etc/vantrel-test-never-created ] || { rmdir /etc/vantrel-test-never-created; fail "a folder was created in /etc"; }
refused "$(core_call a create_case '{"name":"System","securityLevel":"saas","sourceDir":"/opt"}')" "create on /opt" case_folders.too_broad
echo "ok"
