// Words for what the reading of a source could not do, shared by the import's review and the
// verification queue: why a page's text could not be read (the page check's causes), the languages
// of the OCR models a page's script needs, and the parts of a source that were not stored.

type Triple = readonly [string, string, string];

function pagesEn(n: number): string {
  return `${n} page${n === 1 ? '' : 's'}`;
}

/** Why a page's text could not be read, by the page check's cause. */
export const UNREAD_TEXT_WORDS: Readonly<Record<string, Triple>> = {
  text_unmapped_letters: ['字体未映射为文字（存为拉丁字母乱码）', 'its font is not mapped to text (it reads as Latin-1 gibberish)', 'フォントが文字に対応付けられていません（ラテン文字の文字化けになります）'],
  text_unmapped_glyphs: ['字形未映射为文字', 'its glyphs are not mapped to text', 'グリフが文字に対応付けられていません'],
  text_nul_characters: ['文字中夹杂空字符（编码读错）', 'NUL characters stand between its letters (it was read in the wrong encoding)', '文字の間に NUL 文字があります（文字コードの読み違い）'],
  text_misdecoded_utf8: ['文字按错误的编码读出', 'it was read in the wrong encoding', '誤った文字コードで読み取られました'],
  text_wrong_script: ['识别出的字母不是此页所用的文字', 'the letters read are not those of the script of the page', '読み取った文字がページの文字体系と異なります'],
  script_without_model: ['此页所用的文字没有可用的 OCR 语言包', 'no OCR model reads the script of the page', 'ページの文字体系を読める OCR 言語データがありません'],
};

/** The languages of the OCR models a page's script needs, by model name. */
export const OCR_MODEL_LANGUAGES: Readonly<Record<string, Triple>> = {
  rus: ['俄文', 'Russian', 'ロシア語'],
  ell: ['希腊文', 'Greek', 'ギリシャ語'],
  kor: ['韩文', 'Korean', '韓国語'],
  ara: ['阿拉伯文', 'Arabic', 'アラビア語'],
  heb: ['希伯来文', 'Hebrew', 'ヘブライ語'],
  hin: ['印地文', 'Hindi', 'ヒンディー語'],
  tha: ['泰文', 'Thai', 'タイ語'],
  ben: ['孟加拉文', 'Bengali', 'ベンガル語'],
  chi_tra: ['繁体中文', 'Traditional Chinese', '繁体字中国語'],
};

/** A part of a source that was not stored, by its kind: the words for a count of it in zh, en and ja. The kinds are a
 *  PDF's pages, notes and form values its inventory counts, and what the office readers found and did not store. */
export const LEFT_OUT_PART_WORDS: Readonly<Record<string, (n: number) => Triple>> = {
  pages: (n) => [`${n} 页`, pagesEn(n), `${n} ページ`],
  annotations: (n) => [`${n} 条批注`, `${n} ${n === 1 ? 'annotation' : 'annotations'}`, `注釈 ${n} 件`],
  form_values: (n) => [`${n} 个表单填写值`, `${n} ${n === 1 ? 'form value' : 'form values'}`, `フォーム入力値 ${n} 件`],
  body: (n) => [`${n} 段正文`, `${n} ${n === 1 ? 'paragraph' : 'paragraphs'} of body text`, `本文 ${n} 段落`],
  footnotes: (n) => [`${n} 条脚注`, `${n} ${n === 1 ? 'footnote' : 'footnotes'}`, `脚注 ${n} 件`],
  endnotes: (n) => [`${n} 条尾注`, `${n} ${n === 1 ? 'endnote' : 'endnotes'}`, `文末脚注 ${n} 件`],
  comments: (n) => [`${n} 条批注`, `${n} ${n === 1 ? 'comment' : 'comments'}`, `コメント ${n} 件`],
  headers: (n) => [`${n} 处页眉`, `${n} ${n === 1 ? 'header' : 'headers'}`, `ヘッダー ${n} か所`],
  footers: (n) => [`${n} 处页脚`, `${n} ${n === 1 ? 'footer' : 'footers'}`, `フッター ${n} か所`],
  text_boxes: (n) => [`${n} 个文本框`, `${n} ${n === 1 ? 'text box' : 'text boxes'}`, `テキストボックス ${n} 個`],
  charts: (n) => [`${n} 个图表中的文字`, `the text of ${n} ${n === 1 ? 'chart' : 'charts'}`, `グラフ ${n} 個の文字`],
  diagrams: (n) => [`${n} 个 SmartArt 图形中的文字`, `the text of ${n} SmartArt ${n === 1 ? 'diagram' : 'diagrams'}`, `SmartArt 図形 ${n} 個の文字`],
  embedded: (n) => [`${n} 个嵌入对象`, `${n} embedded ${n === 1 ? 'object' : 'objects'}`, `埋め込みオブジェクト ${n} 個`],
  sheet: (n) => [`${n} 张无法读取的工作表`, `${n} unreadable ${n === 1 ? 'sheet' : 'sheets'}`, `読み取れないシート ${n} 枚`],
  cells: (n) => [`${n} 个超出可存入范围的单元格`, `${n} ${n === 1 ? 'cell' : 'cells'} beyond the range a sheet stores`, `保存範囲外のセル ${n} 個`],
  cell_comments: (n) => [`${n} 条单元格批注`, `${n} cell ${n === 1 ? 'comment' : 'comments'}`, `セルのコメント ${n} 件`],
  formula_values: (n) => [`${n} 个公式的计算结果`, `${n} ${n === 1 ? 'formula result' : 'formula results'} the file never saved`, `保存されていない数式の計算結果 ${n} 件`],
};
