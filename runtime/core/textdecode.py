"""Decoding of text files whose encoding is not declared, or refusing them.

The same rules as the core's decoder (src/native_doc/text_decode.cpp), so that a file reads the
same in the viewer of originals and in the imported transcript; both are tested on the sample
files of tests/data/text_encodings.
"""

import codecs

# What a text file is refused with when no rule decodes it cleanly (the same words as the core's,
# tests/data/text_encodings/cases.json holds them for both).
UNDECODABLE = ("无法识别此文本文件的编码（不是 UTF-8、UTF-16、GB18030、Big5、Shift_JIS 或 EUC-JP 文本，"
               "或含有二进制内容），为免存入乱码已拒绝读取。请将文件另存为 UTF-8 编码后重试。")


class UndecodableText(ValueError):
    """Bytes that no rule of decode_text_bytes reads cleanly."""

    def __init__(self):
        super().__init__(UNDECODABLE)


def _strict(data, codec):
    try:
        return data.decode(codec)
    except UnicodeDecodeError:
        return None


# Python's cp932 gives these characters for the single bytes 0x80, 0xA0 and 0xFD-0xFF, which
# Shift_JIS as the core decodes it (the Windows code page through iconv) refuses.
_CP932_LONE_BYTES = ("\x80", "\uf8f0", "\uf8f1", "\uf8f2", "\uf8f3")


def _shift_jis(data):
    text = _strict(data, "cp932")
    if text is None or any(ch in text for ch in _CP932_LONE_BYTES):
        return None
    return text


def _script_counts(text):
    """(kana, ideographs) among the first 4,000 characters."""
    kana = han = 0
    for ch in text[:4000]:
        cp = ord(ch)
        if 0x3040 <= cp <= 0x30FF:
            kana += 1
        elif 0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF:
            han += 1
    return kana, han


def _reads_as_japanese(text):
    """Three kana or more, and kana at least 15 % of kana and ideographs together (Chinese
    text that quotes a katakana word stays Chinese)."""
    kana, han = _script_counts(text)
    return kana >= 3 and kana * 100 >= 15 * (kana + han)


def _mostly_outside_gb2312(data):
    """Whether the bytes, walked as GB18030, have more than a quarter of their two-byte
    characters outside the GB2312 area (lead 0xA1-0xF7, trail 0xA1-0xFE)."""
    inside = outside = 0
    i, n = 0, len(data)
    while i < n:
        lead = data[i]
        if lead < 0x81 or lead == 0xFF or i + 1 >= n:
            i += 1
            continue
        trail = data[i + 1]
        if 0x30 <= trail <= 0x39:
            i += 4
            continue
        if 0xA1 <= lead <= 0xF7 and 0xA1 <= trail <= 0xFE:
            inside += 1
        else:
            outside += 1
        i += 2
    return outside * 4 > inside + outside


# Characters no text file holds: C0 controls other than tab, line feed, form feed and carriage
# return (a NUL among them), and DEL.
_NOT_TEXT = frozenset(chr(c) for c in range(32) if c not in (9, 10, 12, 13)) | {"\x7f"}


def _is_text(text):
    """No control characters and no private-use ones (UTF-16 read in the wrong byte order, or
    bytes that are no UTF-16 at all, give those)."""
    return not any(ch in _NOT_TEXT or "\ue000" <= ch <= "\uf8ff" for ch in text)


def _utf16_by_nuls(data):
    """UTF-16 without a byte-order mark, told by its NUL bytes: the high bytes of the ASCII
    characters it holds (spaces, line ends, digits) fall at odd positions in little-endian text
    and at even ones in big-endian text. A NUL-bearing parity must hold twice the NULs of the other
    (ideographs whose low byte is 0 put a few NULs on the other side), the length must be even
    and the decode strict and free of control characters. Answers (text, label) or None."""
    if len(data) % 2:
        return None
    even = data[0::2].count(0)
    odd = data[1::2].count(0)
    if odd > 0 and odd >= 2 * even:
        codec, label = "utf-16-le", "UTF-16LE"
    elif even > 0 and even >= 2 * odd:
        codec, label = "utf-16-be", "UTF-16BE"
    else:
        return None
    text = _strict(data, codec)
    if text is None or not _is_text(text):
        return None
    return text, label


def decode_text_prefix(data, truncated):
    """decode_text_bytes of the first bytes of a longer file (`truncated`): a UTF-8 character or
    a UTF-16 unit cut at the end of the prefix is left out first."""
    if truncated:
        data = _without_cut_character(data)
    return decode_text_bytes(data)


def _without_cut_character(data):
    if len(data) % 2 and (data.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)) or 0 in data):
        return data[:-1]
    # The last UTF-8 sequence: its lead byte within the last three, fewer bytes than it needs.
    for back in range(1, min(3, len(data)) + 1):
        byte = data[-back]
        if 0x80 <= byte < 0xC0:
            continue
        if byte >= 0xC0:
            need = 2 if byte < 0xE0 else 3 if byte < 0xF0 else 4
            if need > back:
                return data[:-back]
        break
    return data


def decode_text_bytes(data):
    """Answers (text, label). A UTF-8 or UTF-16 byte-order mark; then bytes with NULs are
    UTF-16 without a mark when their NUL pattern says so (_utf16_by_nuls), else not text; then
    plain UTF-8, then strict decodes: Shift_JIS when it has three kana or more (or GB18030 fails),
    EUC-JP when it reads as Japanese, Big5 when GB18030 fails or more than a quarter of the
    two-byte characters lie outside GB2312, else GB18030. Bytes that no rule reads cleanly raise
    UndecodableText: they are never passed on as replacement characters."""
    if not data:
        return "", "UTF-8"
    if len(data) > 2 and data.startswith(codecs.BOM_UTF8):
        rest = _strict(data[3:], "utf-8")
        if rest is not None and "\0" not in rest:
            return rest, "UTF-8-BOM"
    if data.startswith(codecs.BOM_UTF16_LE):
        return _utf16_lossy(data[2:], "utf-16-le"), "UTF-16LE"
    if data.startswith(codecs.BOM_UTF16_BE):
        return _utf16_lossy(data[2:], "utf-16-be"), "UTF-16BE"
    if 0 in data:
        found = None if data.startswith(codecs.BOM_UTF8) else _utf16_by_nuls(data)
        if found is None:
            raise UndecodableText()
        return found
    text = _strict(data, "utf-8")
    if text is not None:
        return text, "UTF-8"
    gb = _strict(data, "gb18030")
    sjis = _shift_jis(data)
    if sjis is not None and (gb is None or _script_counts(sjis)[0] >= 3):
        return sjis, "Shift_JIS"
    euc = _strict(data, "euc_jp")
    if euc is not None and _reads_as_japanese(euc):
        return euc, "EUC-JP"
    big5 = _strict(data, "big5")
    if big5 is not None and (gb is None or _mostly_outside_gb2312(data)):
        return big5, "Big5"
    if gb is not None:
        return gb, "GB18030"
    raise UndecodableText()


def _utf16_lossy(data, codec):
    """UTF-16 after its mark, as the Encoding Standard decodes it: a further mark overrides the
    byte order, malformed units become U+FFFD."""
    if data.startswith(codecs.BOM_UTF8):
        return data[3:].decode("utf-8", errors="replace")
    if data.startswith(codecs.BOM_UTF16_LE):
        data, codec = data[2:], "utf-16-le"
    elif data.startswith(codecs.BOM_UTF16_BE):
        data, codec = data[2:], "utf-16-be"
    return data.decode(codec, errors="replace")
