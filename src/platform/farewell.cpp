/*
 * Builds the lines left on the ordinary terminal and turns them into UTF-8 with escape sequences.
 * last_words picks the source: the console's rows, the farewell replayed by teletype_words, or
 * both. styled_text then writes the resulting cells, asking style_of for a sequence where the
 * attribute changes. The cells stay in code page 437 until that last step.
 */
#include "platform/farewell.h"

#include "platform/cp437.h"
#include "platform/terminal_colours.h"

namespace platform {
namespace {

constexpr Cell BLANK{' ', LIGHT_GREY};

bool is_glyph(std::uint8_t byte) {
  return byte != '\r' && byte != '\n' && byte != '\a';
}

void trim_blanks(TextLine& line) {
  // Only the character counts, so trailing blanks with a coloured background go too.
  while (!line.empty() && line.back().ch == ' ')
    line.pop_back();
}

// The escape sequences that switch an ordinary terminal to a PC attribute.
std::string style_of(std::uint8_t attribute, const TextStyles& styles) {
  // Starting from the reset keeps bold or blink of the previous run from carrying over.
  std::string out = styles.reset;
  if (attribute == BLANK.attr) return out;
  const TerminalColours colours = terminal_colours(attribute, styles.colour_count);
  if (colours.bold) out += styles.bold;
  if (colours.blink) out += styles.blink;
  out += styles.foreground[static_cast<std::size_t>(colours.foreground)];
  out += styles.background[static_cast<std::size_t>(colours.background)];
  return out;
}

}  // namespace

LastWords teletype_words(std::string_view text, const std::vector<std::uint8_t>& attributes) {
  LastWords words;
  words.lines.emplace_back();
  std::size_t column = 0;
  std::size_t glyph = 0;
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\r') {
      column = 0;
    } else if (byte == '\n') {
      words.lines.emplace_back();
    } else if (byte == '\a') {
      words.bell = true;
    } else {
      // glyph counts every glyph, including those overwritten later, so it stays in step with
      // attributes; column cannot serve, as CR moves it back.
      const std::uint8_t attr = glyph < attributes.size() ? attributes[glyph] : BLANK.attr;
      ++glyph;
      TextLine& line = words.lines.back();
      // LF keeps the column, so a new line may start beyond its end and is padded: "ab\ncd" gives
      // "ab" and "  cd", while "abc\rX" gives "Xbc".
      if (line.size() <= column) line.resize(column + 1, BLANK);
      line[column++] = Cell{byte, attr};
    }
  }
  std::vector<TextLine>& lines = words.lines;
  // Only lines without cells are dropped, and only at the ends; a line of typed spaces stays.
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty())
    ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return words;
}

std::vector<TextLine> console_lines(const Console& console) {
  std::vector<TextLine> lines;
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    TextLine line;
    for (int column = 1; column <= SCREEN_COLUMNS; ++column)
      line.push_back(console.cell(column, row));
    trim_blanks(line);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

LastWords last_words(const Console& console, const std::string& farewell, bool console_shown,
                     bool whole_screen) {
  const std::vector<std::uint8_t> attributes = console.attributes_of_last_glyphs(farewell);
  // An empty result means the farewell is not the last text written at the cursor, or has no
  // glyphs; in the second case appending it below adds no lines.
  const bool on_console = !attributes.empty();
  LastWords words;
  if (console_shown && whole_screen) {
    words.lines = console_lines(console);
    if (!on_console) {
      LastWords more = teletype_words(farewell);
      words.lines.insert(words.lines.end(), more.lines.begin(), more.lines.end());
    }
  } else {
    words = teletype_words(farewell, attributes);
  }
  if (console_shown) words.bell = false;
  return words;
}

std::string styled_text(const LastWords& words, const TextStyles& styles, bool ring) {
  std::string out;
  if (ring && words.bell) out += '\a';
  const bool coloured = styles.colour_count > 0;
  for (const TextLine& line : words.lines) {
    // Each line starts from the default attribute because the line before ended with a reset if it
    // was coloured.
    std::uint8_t shown = BLANK.attr;
    for (const Cell& cell : line) {
      if (coloured && cell.attr != shown) {
        out += style_of(cell.attr, styles);
        shown = cell.attr;
      }
      out += utf8_encode(cp437_to_unicode(cell.ch));
    }
    if (coloured && shown != BLANK.attr) out += styles.reset;
    out += '\n';
  }
  return out;
}

std::string cp437_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // TAB counts as a glyph for is_glyph, so it needs its own test to pass through unchanged.
    if (!is_glyph(byte) || byte == '\t') {
      out += c;
    } else {
      out += utf8_encode(cp437_to_unicode(byte));
    }
  }
  return out;
}

std::string teletype_lines(const std::string& text) {
  return styled_text(teletype_words(text), TextStyles{}, false);
}

}  // namespace platform
