-- The cleaning of a Word export (core/writers.py), done inside the pandoc run that reads the
-- Markdown (the .docx is written from its JSON by a second run): every image becomes its alt text (a model-written image must not pull a local file or
-- a URL into the document), raw TeX becomes its text and raw HTML or any other raw format goes;
-- the metadata is the title alone, given in VANTREL_EXPORT_TITLE. The same document as the
-- cleaning pass over pandoc's JSON (writers._clean), which the other targets take.

-- The words of a text split at each space as written, with a space between each two.
local function text_inlines(text)
  local out = {}
  local first = true
  for word in (text .. " "):gmatch("(.-) ") do
    if not first then
      out[#out + 1] = pandoc.Space()
    end
    if word ~= "" then
      out[#out + 1] = pandoc.Str(word)
    end
    first = false
  end
  return out
end

local function is_tex(format)
  return format == "tex" or format == "latex"
end

function Image(el)
  return pandoc.Span(el.caption)
end

function RawInline(el)
  if is_tex(el.format) then
    return pandoc.Span(text_inlines(el.text))
  end
  return {}
end

function RawBlock(el)
  if is_tex(el.format) then
    return pandoc.Para(text_inlines(el.text))
  end
  return {}
end

function Meta(_)
  local meta = {}
  local title = os.getenv("VANTREL_EXPORT_TITLE")
  if title and title ~= "" then
    meta.title = pandoc.MetaInlines(text_inlines(title))
  end
  return pandoc.Meta(meta)
end
