#!/usr/bin/env bash
# Every export of the application, through the browser bridge and the real stand-in, pointed at
# what must never be replaced: a FIFO, a device node, a read-only file, a file of another user (a
# system file; only when this runs as root, who could replace it), a folder and links to them, all
# made in the test's own folder. Each is refused with its kind and left as it was; a new file is
# written under exactly the name given, a trailing blank included.
# usage: export_targets_test.sh path/to/vantrel
set -euo pipefail
bin="$1"
command -v curl >/dev/null || { echo "SKIP: curl not installed"; exit 0; }
root="$(mktemp -d)"
core=""
cleanup() {
  [ -n "$core" ] && { kill -9 "$core" 2>/dev/null || true; wait "$core" 2>/dev/null || true; }
  rm -rf "$root"
}
trap cleanup EXIT
export HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault"
mkdir -p "$HOME" "$VANTREL_VAULT_ROOT"
cp -r "$(dirname "$bin")/runtime/core" "$(dirname "$bin")/runtime/engines" "$VANTREL_VAULT_ROOT/"
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=support/first_line.sh
. "$(dirname "$0")/support/first_line.sh"

"$bin" --serve --port 0 >"$root/serve.out" 2>"$root/serve.err" &
core=$!
line="$(first_line "$root/serve.out")"
[[ "$line" =~ ^serving\ (http://127\.0\.0\.1:[0-9]+)/\?token=([0-9a-zA-Z]+)$ ]] ||
  fail "first line: $line; $(cat "$root/serve.err" 2>&1)"

python3 - "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$root/targets" "$root" <<'PY'
import json, os, stat, sys, urllib.request

url, token, targets, root_dir = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]


def call(name, args):
    req = urllib.request.Request(f"{url}/invoke/{name}", data=json.dumps(args).encode(), method="POST",
                                 headers={"X-Vantrel-Token": token, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=120) as r:
        return json.loads(r.read())


def fail(text):
    sys.exit("FAIL: " + text)


made = call("create_case", {"name": "课题甲", "securityLevel": "local_only"})
case_id = made["value"]["id"]

os.makedirs(targets)
t = lambda name: os.path.join(targets, name)
os.mkfifo(t("pipe"))
try:
    os.mknod(t("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    device = "device"
except PermissionError:
    os.symlink("/dev/null", t("null"))  # the device itself stays outside the folder
    device = "device"
with open(t("read_only.docx"), "w") as f:
    f.write("keep")
os.chmod(t("read_only.docx"), 0o444)
foreign = False
with open(t("foreign.conf"), "w") as f:
    f.write("root:x:0:0")
if os.geteuid() == 0:
    os.chown(t("foreign.conf"), 65534, 65534)
    foreign = True
os.mkdir(t("folder"))
os.symlink(t("pipe"), t("to_pipe"))
os.symlink(t("null"), t("to_null"))
with open(t("redacted.md"), "w") as f:
    f.write("[PERSON_7K2Q]")


def state():
    """What stands in the folder: kind and content of every entry, links not followed."""
    out = {}
    for name in sorted(os.listdir(targets)):
        st = os.lstat(t(name))
        mode = stat.S_IFMT(st.st_mode)
        body = None
        if stat.S_ISREG(st.st_mode):
            with open(t(name), "rb") as f:
                body = f.read()
        elif stat.S_ISLNK(st.st_mode):
            body = os.readlink(t(name))
        out[name] = (mode, st.st_rdev, body, st.st_mode & 0o7777, st.st_uid)
    return out


file_targets = [("pipe", "output.not_a_file", "target", "fifo"),
                ("to_pipe", "output.not_a_file", "target", "fifo"),
                ("null", "output.not_a_file", "target", device),
                ("to_null", "output.not_a_file", "target", device),
                ("folder", "output.not_a_file", "target", "directory"),
                ("read_only.docx", "output.protected_file", "reason", "read_only")]
if foreign:
    file_targets.append(("foreign.conf", "output.protected_file", "reason", "other_owner"))
folder_targets = [("pipe", "output.not_a_folder", "target", "fifo"),
                  ("null", "output.not_a_folder", "target", device),
                  ("read_only.docx", "output.not_a_folder", "target", "file")]
new_folder_targets = [("pipe", "output.folder_exists", "path", None),
                      ("folder", "output.folder_exists", "path", None)]

file_exports = [
    ("export_academic_deliverable", lambda p: {"caseId": case_id, "docKind": "reading_notes", "title": "T",
                                               "contentMarkdown": "# T", "outputPath": p, "format": "md"}),
    ("export_academic_deliverable", lambda p: {"caseId": case_id, "docKind": "reading_notes", "title": "T",
                                               "contentMarkdown": "# T", "outputPath": p + ".tex", "format": "tex"}),
    ("export_project_bibtex", lambda p: {"caseId": case_id, "outputPath": p}),
    ("export_academic_flashcards", lambda p: {"caseId": case_id, "outputPath": p, "format": "tsv"}),
    ("export_markdown_deliverable_docx", lambda p: {"caseId": case_id, "docKind": "paper", "title": "T",
                                                    "contentMarkdown": "# T", "outputPath": p}),
    ("export_deliverable_docx", lambda p: {"deliverableId": "dlv_none", "outputPath": p}),
    ("export_redacted_bundle", lambda p: {"req": {"case_id": case_id, "mode": "single_md", "output_path": p}}),
    ("export_redacted_bundle", lambda p: {"req": {"case_id": case_id, "mode": "single_docx", "output_path": p}}),
    ("export_redaction_map_backup", lambda p: {"caseId": case_id, "outputPath": p}),
    ("export_case_report", lambda p: {"req": {"case_id": case_id, "report": "timeline", "format": "md",
                                              "output_path": p}}),
    ("restore_redacted_file", lambda p: {"caseId": case_id, "inputPath": t("redacted.md"), "outputPath": p}),
]
folder_exports = [
    ("export_case_folders", lambda p: {"req": {"case_id": case_id, "target_dir": p}}),
    ("export_semantic_folders", lambda p: {"req": {"case_id": case_id, "target_dir": p, "custom_folders": None, "items": []}}),
    ("audit_case_folder", lambda p: {"req": {"target_dir": p, "write_report": True}}),
]
new_folder_exports = [
    ("export_redacted_bundle", lambda p: {"req": {"case_id": case_id, "mode": "folder_md", "output_path": p}}),
]

before = state()
tried = 0
for exports, cases in ((file_exports, file_targets), (folder_exports, folder_targets),
                       (new_folder_exports, new_folder_targets)):
    for name, args in exports:
        for target, kind, field, value in cases:
            path = t(target)
            if name == "export_academic_deliverable" and args(path)["format"] == "tex":
                # The .tex is new; the .bib written beside it would replace the target.
                path = t(target + "_beside")
                os.symlink(t(target), t(target + "_beside.bib"))
                before = state()
            answer = call(name, args(path))
            tried += 1
            where = f"{name} -> {target}: {answer}"
            if "value" in answer:
                fail("answered ok: " + where)
            if answer.get("kind") != kind:
                fail("kind: " + where)
            if value is not None and answer.get("fields", {}).get(field) != value:
                fail("field: " + where)
            if state() != before:
                fail("the folder changed: " + where)

# A link to a file of the user's: the file it leads to is written and the link stays. Every export
# used to answer ok and put a plain file in the link's place, the linked file left stale.
kept = os.path.join(root_dir, "kept")
os.makedirs(kept, exist_ok=True)
written = 0
for name, args in file_exports:
    if name in ("export_deliverable_docx", "export_academic_flashcards"):
        continue  # refused for an unknown deliverable, or a project without cards, before any file
    real = os.path.join(kept, f"{written}_{name}.out")
    with open(real, "w") as f:
        f.write("old")
    link = t(f"link_{written}")
    os.symlink(real, link)
    path = link
    if name == "export_academic_deliverable" and args(link)["format"] == "tex":
        # The .tex itself is the link; the .bib beside it goes beside the linked file.
        os.remove(link)
        os.symlink(real, link + ".tex")
        path = link
    answer = call(name, args(path))
    shown = path + ".tex" if name == "export_academic_deliverable" and args(path)["format"] == "tex" else path
    where = f"{name} through a link: {answer}"
    if "value" not in answer:
        fail("refused: " + where)
    if not os.path.islink(shown) or os.readlink(shown) != real:
        fail("the link was replaced: " + where)
    with open(real, "rb") as f:
        if f.read() == b"old":
            fail("the linked file is stale: " + where)
    written += 1

# A new file is written under the name given, its trailing blank included.
given = t("新 文件.bib ")
answer = call("export_project_bibtex", {"caseId": case_id, "outputPath": given})
if "value" not in answer:
    fail(f"a new file was refused: {answer}")
if not os.path.isfile(given) or os.path.exists(t("新 文件.bib")):
    fail(f"written elsewhere: {sorted(os.listdir(targets))}")
# A leading blank makes a path relative: refused, nothing written.
answer = call("export_project_bibtex", {"caseId": case_id, "outputPath": " " + t("x.bib")})
if answer.get("kind") != "output.relative" or os.path.exists(t("x.bib")):
    fail(f"a leading blank: {answer}")
print(f"ok: {tried} refusals, {written} exports through links")
PY
