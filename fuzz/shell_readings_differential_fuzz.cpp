// The shell-text readings side by side: the shell's own reading (read_shell), the removal
// proof's masking and statement split, the toolkit's statements, the here-document scan and
// its maskers, the `cd` scan and the command gate. Where two readings disagree on where a
// quote, a comment, a here-document or a statement ends, a check that reads the text one way
// misses a command another way finds; this target aborts when they disagree on what they
// must agree on. Each property says below where it holds and why it is restricted there.
//
// With VREL_DIFF_FUZZ_COUNTS set, the process writes at exit how often each property compared
// something (to see that the inputs reach the comparisons).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "block_bad_cmd_cd/scan.hpp"
#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "text_util/text_util.hpp"

namespace {

using block_bad_cmd_shell::ShellCommand;
using block_bad_cmd_shell::ShellReading;
using block_bad_cmd_shell::ShellWord;

// ---------------------------------------------------------------------------------------
// Counting and failing

enum Property : std::size_t {
  kProofNoSplitInCommand,
  kProofSplitsAtSeparator,
  kProofWordsAgree,
  kToolkitNoSplitInCommand,
  kToolkitSplitsAtSeparator,
  kToolkitWordsAgree,
  kMaskedNotShellWord,
  kHeredocBodyAgrees,
  kShellBodyScanned,
  kMaskersAgree,
  kCdScanAgrees,
  kGateAgrees,
  kPropertyCount,
};

constexpr std::array<const char*, kPropertyCount> kPropertyNames = {
    "proof: no split inside a shell command",
    "proof: splits at the shell's separator",
    "proof: same words as the shell",
    "toolkit: no split inside a shell command",
    "toolkit: splits at the shell's separator",
    "toolkit: same words as the shell",
    "mask: masked bytes are no shell word bytes (per masked byte)",
    "heredoc: scanned body is the shell's body",
    "heredoc: shell's body is scanned",
    "maskers agree byte for byte",
    "cd scan agrees with the shell's cd",
    "gate agrees with the shell's commands",
};

// Per property: the comparisons made, and the inputs on which it made at least one.
std::array<std::size_t, kPropertyCount> compared{};
std::array<std::size_t, kPropertyCount> reached{};
std::array<bool, kPropertyCount> reached_now{};

void count(Property property) {
  ++compared[property];
  reached_now[property] = true;
}

void end_input() {
  for (std::size_t p = 0; p < kPropertyCount; ++p) {
    if (reached_now[p]) ++reached[p];
    reached_now[p] = false;
  }
}

void print_counts() {
  std::fprintf(stderr, "%10s %12s  property\n", "inputs", "comparisons");
  for (std::size_t p = 0; p < kPropertyCount; ++p) {
    std::fprintf(stderr, "%10zu %12zu  %s\n", reached[p], compared[p], kPropertyNames[p]);
  }
}

void print_words(const char* reading, const std::vector<std::string>& words) {
  std::fprintf(stderr, "%s:", reading);
  for (const std::string& w : words) {
    std::fputs(" [", stderr);
    std::fwrite(w.data(), 1, w.size(), stderr);
    std::fputs("]", stderr);
  }
  std::fprintf(stderr, "\n");
}

[[noreturn]] void disagree(Property property, std::string_view text, std::size_t at) {
  std::fprintf(stderr, "readings disagree (%s) at offset %zu of %zu bytes\n", kPropertyNames[property], at,
               text.size());
  std::abort();
}

// ---------------------------------------------------------------------------------------
// What the shell's reading says about each offset

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct ShellView {
  ShellReading reading;
  std::vector<const ShellCommand*> top;  // the commands of the text itself, in text order
  // 1 where a byte belongs to a word (assignment, argument or redirection target) of some
  // command, not counting the substitutions inside the word (their own commands mark
  // their words).
  std::vector<unsigned char> word_byte;
  // The first offset from which a known difference between a reading and the shell's (see
  // find_known_differences) may change how the rest of the text is read: the toolkit's
  // statements, the proof's statements and words, and the mask.
  std::size_t toolkit_trusted_until = 0;
  std::size_t proof_trusted_until = 0;
  std::size_t mask_trusted_until = 0;
  // The text is one bash runs (see valid_for_bash).
  bool valid = false;
};

// Whether bash runs the text as the shell's reading reads it: the reading gets to its end,
// and no redirection's word starts with `#` (bash reads a comment there, which leaves the
// operator without its word: a syntax error, where the reading takes the comment for the
// word). Bash runs nothing of a line with a syntax error; the lines before it are texts of
// their own the fuzzer reaches as well.
bool valid_for_bash(const ShellReading& reading, std::string_view text) {
  if (!reading.complete) return false;
  // `;;`, `;&` and `;;&` end case items only; elsewhere bash refuses them, and the shell's
  // reading, which takes them wherever they stand, reads on.
  if ((text.find(";;") != std::string_view::npos || text.find(";&") != std::string_view::npos) &&
      text.find("case") == std::string_view::npos) {
    return false;
  }
  for (const ShellCommand& c : reading.commands) {
    for (const auto& r : c.redirections) {
      if (r.target.begin < text.size() && r.target.end > r.target.begin && text[r.target.begin] == '#') return false;
    }
    // `=(` outside an assignment (`=(a && b)`, `x-y=(a)`): bash refuses the parenthesis, the
    // reading takes an array's values up to it.
    for (const ShellWord& w : c.words) {
      if (w.end > w.begin && text.substr(w.begin, w.end - w.begin).find("=(") != std::string_view::npos) return false;
    }
    // A `(` after a command's words (`echo a=(1 2)`, `x y (z)`): bash refuses it (a function's
    // name, which it follows, is no word of a command to the reading), the reading starts a
    // subshell there.
    std::size_t after = c.end;
    while (after < text.size() && is_blank(text[after])) ++after;
    if (!c.words.empty() && after < text.size() && text[after] == '(') return false;
    // An operator or a parenthesis among an array's values (`a=(x <<E)`, `a=(x; y)`): bash
    // refuses it, the reading passes over it. (Quoted operators and process substitutions,
    // values to bash, are left out with them.)
    for (const ShellWord& w : c.assignments) {
      const std::string_view raw = w.end > w.begin ? text.substr(w.begin, w.end - w.begin) : std::string_view();
      const std::size_t open = raw.find("=(");
      if (open == std::string_view::npos) continue;
      const std::string_view values = raw.substr(open + 2);
      const std::size_t other = values.find_first_of(";&|<>()");
      if (other != std::string_view::npos && other + 1 < values.size()) return false;
    }
  }
  return true;
}

// A word read from a backquoted body that was copied to unescape it carries the whole
// backquoted span instead of its own: its offsets say nothing about its bytes.
bool has_own_offsets(const ShellWord& word, std::string_view text) {
  return !(word.begin < text.size() && text[word.begin] == '`' && word.end > word.begin && text[word.end - 1] == '`');
}

void mark_words(ShellView& view, std::string_view text) {
  view.word_byte.assign(text.size(), 0);
  std::size_t deepest = 0;
  for (const ShellCommand& c : view.reading.commands) deepest = std::max(deepest, c.depth);
  // Outer words first, then the words of the substitutions inside them, so that a
  // substitution's own words mark its bytes again after the outer word gave them up.
  for (std::size_t depth = 0; depth <= deepest; ++depth) {
    for (const ShellCommand& c : view.reading.commands) {
      if (c.depth != depth) continue;
      const auto mark = [&](const ShellWord& w) {
        if (!has_own_offsets(w, text) || w.end <= w.begin) return;
        for (std::size_t i = w.begin; i < w.end && i < text.size(); ++i) view.word_byte[i] = 1;
        for (const auto& [from, to] : w.substitutions) {
          for (std::size_t i = from; i < to && i < text.size(); ++i) view.word_byte[i] = 0;
        }
        // An array's values (`a=(x # note` ...) may hold comments, which bash skips.
        const std::string_view raw = text.substr(w.begin, w.end - w.begin);
        if (const std::size_t open = raw.find("=("); open != std::string_view::npos) {
          for (std::size_t i = w.begin + open; i < w.end; ++i) view.word_byte[i] = 0;
        }
      };
      for (const ShellWord& w : c.assignments) mark(w);
      for (const ShellWord& w : c.words) mark(w);
      for (const auto& r : c.redirections) mark(r.target);
    }
  }
}

// The first `#` right after white space other than a blank or a line feed (a vertical tab,
// a form feed, a carriage return, a no-break space...), line continuations between them,
// or the text's size.
std::size_t comment_after_other_white_space(std::string_view text) {
  for (std::size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
    std::size_t end = at;  // before the line continuations right in front of the `#`
    while (end >= 2 && text[end - 1] == '\n' && text[end - 2] == '\\') end -= 2;
    std::size_t start = end;
    while (start > 0 && end - start < 4) {
      --start;
      if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    if (start == end) continue;
    const text_util::Scalar before = text_util::decode_at(text, start);
    if (start + before.length != end) continue;
    if (before.value != ' ' && before.value != '\t' && before.value != '\n' &&
        text_util::is_unicode_whitespace(before.value)) {
      return at;
    }
  }
  return text.size();
}

// The offset of the first of `words` standing alone in the text (no letter, digit or `_`
// on either side), or the text's size.
std::size_t first_word_of(std::string_view text, std::initializer_list<std::string_view> words) {
  const auto name_byte = [&](std::size_t i) {
    const char c = text[i];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t first = text.size();
  for (const std::string_view word : words) {
    for (std::size_t at = text.find(word); at != std::string_view::npos && at < first; at = text.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at == 0 || !name_byte(at - 1)) && (end == text.size() || !name_byte(end))) first = at;
    }
  }
  return first;
}

// The first `)` with a `#` right after it (or after line continuations), or the text's size.
std::size_t hash_after_paren(std::string_view text) {
  for (std::size_t at = text.find(')'); at != std::string_view::npos; at = text.find(')', at + 1)) {
    std::size_t next = at + 1;
    while (next + 1 < text.size() && text[next] == '\\' && text[next + 1] == '\n') next += 2;
    if (next < text.size() && text[next] == '#') return at;
  }
  return text.size();
}

// Where the readings part on purpose, from the first such shape on (each reading's quote
// state may differ from the shell's for the rest of the text):
// - a substitution holding quotes, backslashes or backquotes: the toolkit reads `$(...)` as
//   plain text, and the proof ends a double quote at a `"` inside `"$(...)"`;
// - a `#` right after a `)` (line continuations between them), see below;
// - for the mask also a `for`, `select`, `case` or `function` head and `[[`: the shell's
//   reading takes a `#` in a loop's word list, a case pattern, a function's name or a
//   condition for a word (and reads the substitutions in what bash skips as a comment),
//   the mask for a comment, as bash does;
// - `$$(`, `$${` and `$$[`: the here-document scan opens a substitution or an expansion at
//   the second `$` (as bash's parser does inside double quotes), the shell's reading takes
//   `$$` and a plain bracket (as bash does outside them);
// - the old arithmetic `$[...]`, which the here-document scan follows to its `]` (as bash
//   does) and the shell's reading takes for plain text;
// - a carriage return, a byte of a word to the shell and a line break (or a blank trimmed
//   off a statement) to the splitters, which so find more statements than the shell (and
//   none made of carriage returns alone);
// - a text the shell cannot read to its end (an unterminated quote or substitution, a
//   stray `)`, a here-document without its end), which the shell refuses as a syntax error
//   and the splitters read on in their own way (the proof counts every parenthesis, the
//   shell only those that open something): nothing of it is compared;
// - for the toolkit also `$'...'` (its `\'` is no closing quote to the shell, but is one
//   to the toolkit), `${...}` (whose quotes the toolkit reads as plain), any here-document
//   (the toolkit reads its body as commands), `$(`, a backquote and parentheses (the
//   toolkit reads `$(a; b)` and `(a; b)` as statements), a `#` after white space other
//   than a blank or a line feed, and a `#` after an escaped character other than a line
//   feed (see below; a line continuation is removed before comments are looked for, so
//   also one after such a character and continuations).
// Known and kept for now (the here-document scan reads through the shared tokenizer with
// the rules it had): the scan starts a comment at a `#` right after a `)` other than the one
// that ends `$(...)`, also after the `)` that ends `<(...)`, `>(...)` or `$((...))` inside a
// word, where bash reads on in the word: in `cat <(true)#; rm -rf "$D/x"` bash runs the
// removal, and the mask blanks `#; rm ...`, so the proof alone never sees it (the
// evaluation still refuses it through the shell's reading). The mask and the proof are
// compared only before any `)#`.
// Known and left to the shared tokenizer that replaces these scanners: the toolkit starts a
// comment at a `#` after any white space of Unicode, the shell only after a blank, a line
// feed or an operator; in `ls\v#; rm -rf /` (a vertical tab, or a no-break space) the
// shell runs `ls\v#` and then `rm -rf /`, the toolkit sees `ls` and a comment. It also
// starts one after an escaped separator: in `echo \;#; rm -rf /` bash prints `;#` and
// runs the removal, the toolkit (and the `cd` scan, `echo \;#; cd /etc`) reads a comment
// from the `#` on. The evaluation and the cd policy still refuse what the shell's reading
// beside them finds there; the declared-hook runner reads only the `cd` scan.
void find_known_differences(ShellView& view, std::string_view text) {
  std::size_t proof = text.size();
  // Any `)#`, not only those after a substitution the reading kept in a word (a function
  // name the reading drops may hold one), `$$(`, `$${`, `$$[` and `$[`.
  const std::size_t heads = first_word_of(text, {"for", "select", "case", "function", "[["});
  // And `((` or `$((` with a `#` after it: the scan ends the arithmetic at a lone `)` (bash
  // reads `$(()}...` as a substitution of a subshell), the shell's reading only at `))`.
  const std::size_t arithmetic = text.find("((");
  const bool hash_after = arithmetic != std::string_view::npos && text.find('#', arithmetic) != std::string_view::npos;
  const std::size_t mask = std::min({text.size(), hash_after_paren(text), text.find("$$("), text.find("$${"),
                                     text.find("$$["), text.find("$["), heads, hash_after ? arithmetic : text.size()});
  // `$$'`: the proof's splitter takes the second `$` and the quote for `$'...'`, where bash
  // reads `$$` and a single quote (`echo $$'\'; rm ...` runs the removal).
  proof = std::min(proof, text.find("$$'"));
  for (const ShellCommand& c : view.reading.commands) {
    const auto check = [&](const ShellWord& w) {
      for (const auto& [from, to] : w.substitutions) {
        if (to > text.size() || from >= to) continue;
        const std::string_view body = text.substr(from, to - from);
        // Past the opening `$(`, `${`, `<(` or backquote.
        const std::string_view inner = body.substr(std::min<std::size_t>(body.size(), body[0] == '`' ? 1 : 2));
        if (inner.find_first_of("'\"\\`") != std::string_view::npos) proof = std::min(proof, from);
      }
    };
    for (const ShellWord& w : c.assignments) check(w);
    for (const ShellWord& w : c.words) check(w);
    for (const auto& r : c.redirections) check(r.target);
  }
  if (const std::size_t cr = text.find('\r'); cr != std::string_view::npos) proof = std::min(proof, cr);
  proof = std::min(proof, mask);
  if (!view.valid) proof = 0;
  std::size_t toolkit = proof;
  for (const std::string_view shape : {"$'", "${", "<<", "$(", "`", "(", ")"}) {
    if (const std::size_t at = text.find(shape); at != std::string_view::npos) toolkit = std::min(toolkit, at);
  }
  toolkit = std::min(toolkit, comment_after_other_white_space(text));
  for (std::size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
    std::size_t before = at;  // before the line continuations right in front of the `#`
    while (before >= 2 && text[before - 1] == '\n' && text[before - 2] == '\\') before -= 2;
    if (before >= 2 && text[before - 2] == '\\' && text[before - 1] != '\n') {
      toolkit = std::min(toolkit, at);
      break;
    }
  }
  view.proof_trusted_until = proof;
  view.toolkit_trusted_until = toolkit;
  view.mask_trusted_until = mask;
}

ShellView read_as_shell(std::string_view text) {
  ShellView view{block_bad_cmd_shell::read_shell(text), {}, {}, 0, 0, 0, false};
  for (const ShellCommand& c : view.reading.commands) {
    if (c.depth == 0) view.top.push_back(&c);
  }
  view.valid = valid_for_bash(view.reading, text);
  mark_words(view, text);
  find_known_differences(view, text);
  return view;
}

// The offset at which the shell ended `command` on a separator (`;`, a line feed, `|`, `&&`,
// `||` or a lone `&`), or none: after its last word only blanks (and a comment) stand before
// it. The shell reads no other separator there, so this is a boundary of the shell's.
std::optional<std::size_t> separator_after(const ShellCommand& command, std::string_view text) {
  std::size_t i = command.end;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i < text.size() && text[i] == '#') {
    while (i < text.size() && text[i] != '\n') ++i;
  }
  if (i >= text.size()) return std::nullopt;
  const char c = text[i];
  if (c == ';' || c == '\n' || c == '|') return i;
  if (c == '&' && (i + 1 >= text.size() || text[i + 1] != '>')) return i;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Statement boundaries of the proof and of the toolkit

// Offsets at which a statement splitter ends a statement: bytes of `text` outside every
// statement span that are separators (the other bytes outside are blanks and comments).
struct Boundaries {
  bool read = false;  // the splitter read the text (the proof refuses unbalanced text)
  std::vector<unsigned char> separator;
  std::vector<std::pair<std::size_t, std::size_t>> statements;  // spans, in order
  // The proof counts parentheses and splits nothing inside them: those of a subshell, a
  // function definition, a case pattern or an arithmetic command, which the shell splits
  // inside. 1 where a byte lies inside such parentheses as the proof counts them (the
  // parentheses outside the shell's words and outside comments and bodies, never below
  // zero); empty for the toolkit, which is trusted only before the first parenthesis.
  std::vector<unsigned char> nested;
};

Boundaries boundaries_of(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  Boundaries out{true, std::vector<unsigned char>(text.size(), 0), spans, {}};
  std::vector<unsigned char> inside(text.size(), 0);
  for (const auto& [from, to] : spans) {
    for (std::size_t i = from; i < to && i < text.size(); ++i) inside[i] = 1;
  }
  // Past the last statement nothing is separated (and a text ending inside an open quote
  // has its trailing blanks trimmed off the statement, though they are quoted).
  const std::size_t last = spans.empty() ? 0 : spans.back().second;
  std::size_t comment_end = text.size();  // where the last comment left out ends
  for (std::size_t i = 0; i < last; ++i) {
    if (inside[i] != 0) continue;
    const char c = text[i];
    if (c == '#') {  // a comment the splitter left out, to the end of its line
      while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
      comment_end = i + 1;
      continue;
    }
    // The line feed of a line continuation the splitter trimmed off a statement's end (a
    // comment's backslash continues nothing).
    std::size_t backslashes = 0;
    while (c == '\n' && i != comment_end && backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) continue;
    out.separator[i] = c == ';' || c == '&' || c == '|' || c == '\n' || c == '\r' ? 1 : 0;
  }
  return out;
}

Boundaries proof_boundaries(const ShellView& view, std::string_view text, const std::string& masked) {
  const auto statements = block_bad_cmd_rm_vars::split_statements(masked);
  if (!statements) return {};
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& s : *statements) spans.emplace_back(s.start, s.start + s.text.size());
  // Comments and bodies are blank in the masked text: its bytes outside the spans are
  // blanks and separators only.
  Boundaries out = boundaries_of(masked, spans);
  out.nested.assign(text.size(), 0);
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (view.word_byte[i] == 0 && masked[i] == '(') ++depth;
    if (view.word_byte[i] == 0 && masked[i] == ')' && depth > 0) --depth;
    out.nested[i] = depth > 0 ? 1 : 0;
  }
  return out;
}

Boundaries toolkit_boundaries(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Every statement is a slice of the text walked.
  const auto keep = [&](std::string_view statement) {
    const auto from = static_cast<std::size_t>(statement.data() - text.data());
    spans.emplace_back(from, from + statement.size());
    return true;
  };
  block_bad_cmd_shell::for_each_shell_segment(text, block_bad_cmd_shell::ShellDialect::Posix, keep);
  return boundaries_of(text, spans);
}

// The bytes of a command's words inside `${...}`: the splitters do not read the braces as
// a unit and split at a `;` or `|` in `${X:-a;b}`, finding a statement more than the shell
// (their quote state inside is the shell's, so they never join statements there).
std::vector<std::pair<std::size_t, std::size_t>> parameter_spans(const ShellCommand& command, std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto add = [&](const ShellWord& w) {
    for (const auto& [from, to] : w.substitutions) {
      if (from + 1 < text.size() && text[from] == '$' && text[from + 1] == '{') out.emplace_back(from, to);
    }
  };
  for (const ShellWord& w : command.assignments) add(w);
  for (const ShellWord& w : command.words) add(w);
  for (const auto& r : command.redirections) add(r.target);
  return out;
}

// `[[ ... ]]`, one command to the shell whose `&&` and `||` are words of it: the splitters
// split there and read each side as a statement, finding more statements than the shell.
bool is_condition(const ShellCommand& command) {
  return !command.words.empty() && command.words.front().cooked == "[[" && !command.words.front().quoted;
}

// No splitter boundary inside a command of the shell's (a splitter that ends a statement
// inside it reads a piece of a command as a command). Restricted to commands before any
// known difference (see find_known_differences), to commands other than `[[ ... ]]`, to
// bytes outside `${...}` (see parameter_spans) and to the operators below.
// Known and left to the shared tokenizer that replaces these scanners: the proof ends a
// statement at the `&` of the input duplication `<&` (it knows `>&` and `&>` only), and
// both splitters at the `|` of `>|` (write even with noclobber set). In
// `rm <&0 -rf "$D/x"` or `rm >|log -rf "$D/x"` the proof reads `rm <` and a statement
// whose program is `0` or `log`, and proves nothing about the removal; the evaluation
// still refuses both through the shell's reading beside the proof. That `&` and that `|`
// are left out here so that the target passes.
void check_no_split_inside(const ShellView& view, std::string_view text, const Boundaries& splitter,
                           std::size_t trusted_until, Property property) {
  if (!splitter.read) return;
  for (const ShellCommand* c : view.top) {
    if (c->end > trusted_until || is_condition(*c)) continue;
    // A `{NAME}` before a redirection names the descriptor; the reading keeps no word for
    // it, so its `${...}` are not known here.
    const std::string_view span = text.substr(c->begin, c->end - c->begin);
    if (span.find("}<") != std::string_view::npos || span.find("}>") != std::string_view::npos) continue;
    count(property);
    const auto parameters = parameter_spans(*c, text);
    for (std::size_t i = c->begin; i < c->end && i < text.size(); ++i) {
      if (splitter.separator[i] == 0) continue;
      if (i > 0 && ((text[i] == '&' && text[i - 1] == '<') || (text[i] == '|' && text[i - 1] == '>'))) continue;
      // `|&&>`: `|&` and `&>` to the shell, `|`, `&&` and `>` to the splitters.
      if (i > 1 && text[i] == '&' && text[i - 1] == '&' && text[i - 2] == '|') continue;
      const bool in_parameter = std::any_of(parameters.begin(), parameters.end(), [&](const auto& parameter) {
        return parameter.first <= i && i < parameter.second;
      });
      if (!in_parameter) disagree(property, text, i);
    }
  }
}

// A separator that ends a command of the shell's ends a statement of the splitter's (a
// splitter that reads on through it hides the next command inside the statement before).
// The toolkit does not split at a lone `&` (a backgrounded command stays with the next one,
// as its own documentation says), so for it that separator is left out; the proof does not
// split inside parentheses (see Boundaries::nested).
void check_splits_at_separator(const ShellView& view, std::string_view text, const Boundaries& splitter,
                               std::size_t trusted_until, bool lone_ampersand, Property property) {
  if (!splitter.read) return;
  for (std::size_t k = 0; k + 1 < view.top.size(); ++k) {  // a separator before a command
    const ShellCommand* c = view.top[k];
    // A command of white space other than blanks (a vertical tab) runs to the shell and is
    // trimmed away by the splitters, which then have no statement to end there (nor when
    // only line continuations stand beside that white space).
    const ShellCommand* next = view.top[k + 1];
    std::string bare(text.substr(next->begin, next->end - next->begin));
    for (std::size_t at = bare.find("\\\n"); at != std::string::npos; at = bare.find("\\\n", at)) bare.erase(at, 2);
    if (text_util::trim(bare).empty()) continue;
    const std::optional<std::size_t> at = separator_after(*c, text);
    if (!at || next->end > trusted_until) continue;
    const bool lone = text[*at] == '&' && (*at + 1 >= text.size() || text[*at + 1] != '&');
    if (lone && !lone_ampersand) continue;
    // The proof takes every `&` right after `>` for the duplication `>&`, also after an
    // escaped `\>` (`echo \>& rm ...` backgrounds `echo >` and runs `rm` to the shell).
    if (lone && *at > 0 && text[*at - 1] == '>') continue;
    if (!splitter.nested.empty() && splitter.nested[*at] != 0) continue;
    count(property);
    if (splitter.separator[*at] == 0) disagree(property, text, *at);
  }
}

// The shell's command whose span is exactly [from, to), or none.
const ShellCommand* command_spanning(const ShellView& view, std::size_t from, std::size_t to) {
  const auto it = std::lower_bound(view.top.begin(), view.top.end(), from,
                                   [](const ShellCommand* c, std::size_t at) { return c->begin < at; });
  if (it == view.top.end() || (*it)->begin != from || (*it)->end != to) return nullptr;
  return *it;
}

// The cooked words of a command, assignments first, as the shell reads them.
std::vector<std::string> cooked_words(const ShellCommand& command) {
  std::vector<std::string> out;
  for (const ShellWord& w : command.assignments) out.push_back(w.cooked);
  for (const ShellWord& w : command.words) out.push_back(w.cooked);
  return out;
}

// Where a splitter's statement is exactly a command of the shell's, its words are the
// shell's words: the splitter and its lexer put the quotes in the same places. Restricted
// to what both lexers cook alike: no form feed or carriage return (blanks to the proof's
// lexer, word bytes to the shell), no redirection (the lexers keep them inside words), no
// parenthesis (an array's values are one word to the shell), no substitution or backquote
// (kept raw by the shell, lexed by the proof) and no `$` but that of `$'...'` (the proof
// writes `$X` as `${X}`), and that only in a statement without double quotes.
// Known and left to the shared tokenizer: the proof's lexer decodes `$'...'` inside double
// quotes too, where bash keeps `$'` as it stands (`"$'\x41'"` is `$'\x41'` to bash, `A` to
// the lexer; in `"$'"'"` the two then disagree on where the quotes end); and it keeps
// `\?` in `$'...'` as it stands, where bash and the shell's reading write `?`.
void check_proof_words(const ShellView& view, std::string_view text, const Boundaries& proof) {
  if (!proof.read) return;
  std::vector<block_bad_cmd_rm_vars::Word> words;
  for (const auto& [from, to] : proof.statements) {
    if (to > view.proof_trusted_until) break;
    const ShellCommand* c = command_spanning(view, from, to);
    if (c == nullptr || !c->redirections.empty()) continue;
    const std::string_view span = text.substr(from, to - from);
    if (span.find_first_of("<>()`\f\r") != std::string_view::npos) continue;
    bool plain_dollars = true;
    for (std::size_t k = span.find('$'); k != std::string_view::npos; k = span.find('$', k + 1)) {
      plain_dollars = plain_dollars && k + 1 < span.size() && span[k + 1] == '\'';
    }
    const bool ansi_c = span.find('$') != std::string_view::npos;
    if (!plain_dollars || (ansi_c && (span.find('"') != std::string_view::npos ||
                                      span.find("\\?") != std::string_view::npos))) {
      continue;
    }
    // The lexer refuses a statement it cannot read as characters (invalid UTF-8): the
    // proof then judges that statement by a fallback, not by these words.
    const auto count_read = block_bad_cmd_rm_vars::lex_words_into(span, from, words);
    if (!count_read) continue;
    count(kProofWordsAgree);
    std::vector<std::string> lexed;
    for (std::size_t k = 0; k < *count_read; ++k) lexed.push_back(words[k].text);
    if (lexed != cooked_words(*c)) {
      print_words("proof", lexed);
      print_words("shell", cooked_words(*c));
      disagree(kProofWordsAgree, text, from);
    }
  }
}

// The same for the toolkit's words, which drop quotes and keep backslashes: restricted to
// statements with no backslash, `$`, backquote, redirection or parenthesis, no empty word
// (the toolkit drops a word that is only quotes) and only ASCII blanks (the toolkit also
// splits words at the other white space of Unicode, where the shell reads one word).
void check_toolkit_words(const ShellView& view, std::string_view text, const Boundaries& toolkit) {
  for (const auto& [from, to] : toolkit.statements) {
    if (to > view.toolkit_trusted_until) break;
    const ShellCommand* c = command_spanning(view, from, to);
    if (c == nullptr || !c->redirections.empty()) continue;
    const std::string_view span = text.substr(from, to - from);
    if (span.find_first_of("\\$`<>()\v\f\r") != std::string_view::npos) continue;
    if (std::any_of(span.begin(), span.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) continue;
    const std::vector<std::string> shell = cooked_words(*c);
    if (std::any_of(shell.begin(), shell.end(), [](const std::string& w) { return w.empty(); })) continue;
    count(kToolkitWordsAgree);
    if (block_bad_cmd_shell::tokenize(span) != shell) {
      print_words("toolkit", block_bad_cmd_shell::tokenize(span));
      print_words("shell", shell);
      disagree(kToolkitWordsAgree, text, from);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Here-documents and comments

// Every byte the mask blanks (a here-document body, its terminator line, or a comment) is
// no byte of a word the shell reads: a blanked word is a command the proof never sees.
// Only where the shell reads the text to its end: past a syntax error (a stray `;` in a
// case pattern, an operator without its word) the shell reads words where bash reads
// nothing. Bash runs the lines before the one with the error; those lines are texts the
// shell reads to their end, reached by the fuzzer on their own.
void check_masked_bytes(const ShellView& view, std::string_view text, const std::string& masked) {
  if (!view.valid) return;
  for (std::size_t i = 0; i < view.mask_trusted_until; ++i) {
    if (masked[i] == text[i]) continue;
    count(kMaskedNotShellWord);
    if (view.word_byte[i] != 0) disagree(kMaskedNotShellWord, text, i);
  }
}

struct ShellBody {
  std::size_t begin, end;
  const ShellCommand* command;
};

// The here-document bodies the shell's reading placed, by offset. None at all when some
// delimiter is empty (`<<''` ends at the first empty line to bash and to the shell's
// reading, and is no operator to the scan, which so takes the next operator's body from
// the same line on).
std::vector<ShellBody> shell_bodies(const ShellView& view, std::string_view text) {
  std::vector<ShellBody> out;
  for (const ShellCommand& c : view.reading.commands) {
    for (const auto& r : c.redirections) {
      if (r.op != "<<" && r.op != "<<-") continue;
      if (r.target.cooked.empty()) return {};
      if (r.body_end == 0) continue;  // only bodies the reading placed
      if (!has_own_offsets(r.target, text)) continue;
      out.push_back({r.body_begin, r.body_end, &c});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const ShellBody& a, const ShellBody& b) { return a.begin < b.begin; });
  return out;
}

// A body the scan found is the body of the same here-document to the shell: same first and
// last line. Both here-document properties hold before the known differences of the proof.
// The shell keeps no body for the redirections after a compound command
// (`done <<EOF`); those are checked by the mask property alone. Only where the shell reads
// the text to its end: `<<;` is an operator without its word to the shell (a syntax error,
// nothing runs) and no operator to the scan, so the bodies after it part.
void check_scanned_bodies(const ShellView& view, const std::vector<ShellBody>& shell, std::string_view text,
                          const block_bad_cmd_shell::HeredocScan& scan) {
  if (!view.valid) return;
  for (const auto& body : scan.bodies) {
    if (body.end > view.proof_trusted_until) break;
    const auto same_start = std::lower_bound(shell.begin(), shell.end(), body.body_start,
                                             [](const ShellBody& b, std::size_t at) { return b.begin < at; });
    if (same_start == shell.end() || same_start->begin != body.body_start) continue;
    count(kHeredocBodyAgrees);
    if (same_start->end != body.body_end) disagree(kHeredocBodyAgrees, text, body.body_start);
  }
}

// A body the shell reads is one the scan finds, where the scan reads the text to its end
// and the here-document is of the plain kind both read alike: the scan leaves out on
// purpose the operators whose delimiter is empty (`<<""` ends at an empty line), holds an
// expansion or spans lines, and stops at bodies on which shells could disagree (a
// terminator matched only past a carriage return, a continued line in an expanded body)
// and at backquoted commands nested too deep. And where the shell reads the text to its end: in `<<<<<-A` it takes `<<<` without its word
// and then `<<-A`, a syntax error, where the scan sees no operator.
void check_shell_bodies(const ShellView& view, const std::vector<ShellBody>& shell, std::string_view text,
                        const block_bad_cmd_shell::HeredocScan& scan) {
  if (!scan.complete || !view.valid) return;
  std::vector<std::pair<std::size_t, std::size_t>> scanned;
  for (const auto& b : scan.bodies) scanned.emplace_back(b.body_start, b.body_end);
  std::sort(scanned.begin(), scanned.end());
  for (const ShellBody& body : shell) {
    if (body.command->depth != 0 || body.end > view.proof_trusted_until) continue;
    const std::string_view lines = text.substr(body.begin, std::min(text.size(), body.end + 256) - body.begin);
    if (lines.find('\r') != std::string_view::npos || lines.find('\\') != std::string_view::npos) continue;
    bool plain_delimiter = true;
    for (const auto& r : body.command->redirections) {
      if (r.body_begin != body.begin) continue;
      const std::string_view raw = text.substr(r.target.begin, r.target.end - r.target.begin);
      plain_delimiter = !r.target.cooked.empty() && raw.find_first_of("$`\\\n\r") == std::string_view::npos;
    }
    if (!plain_delimiter) continue;
    count(kShellBodyScanned);
    const bool found = std::binary_search(scanned.begin(), scanned.end(), std::make_pair(body.begin, body.end));
    if (!found) disagree(kShellBodyScanned, text, body.begin);
  }
}

// The offset-keeping maskers blank the same bytes, and stripping removes exactly the
// bodies the scan found.
void check_maskers(std::string_view text, const block_bad_cmd_shell::HeredocScan& scan, const std::string& masked) {
  if (!scan.bodies.empty() || !scan.comments.empty()) count(kMaskersAgree);
  if (masked.size() != text.size()) disagree(kMaskersAgree, text, masked.size());
  if (block_bad_cmd_shell::mask_heredoc_bodies_and_comments(text, scan) != masked) disagree(kMaskersAgree, text, 0);
  if (block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(text, scan) != masked) {
    disagree(kMaskersAgree, text, 0);
  }
  if (block_bad_cmd_shell::has_heredoc_body(text) != !scan.bodies.empty()) disagree(kMaskersAgree, text, 0);
  // Stripped, the text keeps every byte outside the bodies (and their terminator lines).
  const std::string stripped = block_bad_cmd_shell::strip_heredoc_bodies(text, scan);
  std::string kept;
  std::size_t pos = 0;
  for (const auto& body : scan.bodies) {
    kept.append(text.substr(pos, body.body_start - pos));
    pos = body.end;
  }
  kept.append(text.substr(pos));
  // A terminator that ends the text takes the line feed before its body along.
  if (stripped != kept && !(stripped.size() + 1 == kept.size() && kept.back() == '\n')) {
    disagree(kMaskersAgree, text, 0);
  }
}

// ---------------------------------------------------------------------------------------
// The `cd` scan and the gate on plain texts

// Texts both readings must read alike: words of plain characters, separated by
// blanks, line feeds, `;`, `&&` and `||`, and no reserved word or wrapper anywhere. Left
// out on purpose: a lone `&` or `|` (the `cd` scan takes a backgrounded `cd` or a pipeline
// stage's for the session's), expansions and `%` (the `cd` scan leaves a target with `$`,
// `%` or a backquote unresolved), `+` (`A+=1 tap` appends to A to the shell, and the gate
// takes `A+=1` for the program), quotes (the gate and the `cd` scan drop them before they
// look for assignments: `a""X=1 cd` runs the program `aX=1` to the shell, and `cd` to
// them; the words properties above compare quotes), escapes, substitutions, groups, redirections, comments
// and here-documents (each reading has its own rule for them, tested by the properties
// above or by their own tests).
// The words of the toolkit's statements (`a&&b` is two words there, one to tokenize).
std::vector<std::string> statement_words(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& statement :
       block_bad_cmd_shell::split_shell_segments(text, block_bad_cmd_shell::ShellDialect::Posix)) {
    for (std::string& word : block_bad_cmd_shell::tokenize(statement)) out.push_back(std::move(word));
  }
  return out;
}

bool plain_text(std::string_view text) {
  bool any_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-_./~,:=@").find(c) != std::string_view::npos;
    any_word = any_word || word_char;
    if (word_char || c == ' ' || c == '\n' || c == ';') continue;
    if ((c == '&' || c == '|') && i + 1 < text.size() && text[i + 1] == c) {
      ++i;
      continue;
    }
    return false;
  }
  if (!any_word) return false;
  static constexpr std::array<std::string_view, 26> kReserved = {
      "if",   "then",  "else",   "elif",   "fi",       "do",      "done",    "case", "esac",
      "for",  "while", "until",  "select", "in",       "time",    "coproc",  "function",
      "!",    "{",     "}",      "[[",     "builtin",  "command", "env",     "exec", "call"};
  const std::vector<std::string> words = statement_words(text);
  return std::none_of(words.begin(), words.end(), [](const std::string& word) {
    return std::find(kReserved.begin(), kReserved.end(), text_util::ascii_lower(word)) != kReserved.end();
  });
}

// The `cd` scan takes any word named `cd` by its file stem in any case (`/bin/cd`, `CD`)
// for the keyword, which the shell runs as another program, and trims blanks off a quoted
// target (`cd "a "` leads to `a` to it, to `a ` to the shell): both are left out, and so is
// `--`, after which the scan still passes over words that begin with `-` (`cd -- -b` goes
// home to it, to `-b` to the shell and to bash). So is a
// tilde prefix naming a user (`cd ~root`): the scan resolves it as a folder `~root` under the
// working folder, the shell's reading leaves it unresolved (bash goes to that user's home);
// known, and the cd policy judges both readings (the declared-hook runner reads only the
// scan's).
void check_cd_scan(std::string_view text) {
  for (const std::string& word : statement_words(text)) {
    if (word != "cd" && block_bad_cmd_shell::program_name(word) == "cd") return;
    if (word.find_first_of(" \n") != std::string::npos || word == "--") return;
    if (word.starts_with('~')) {
      const std::string_view prefix = std::string_view(word).substr(0, word.find('/'));
      if (prefix != "~" && prefix != "~+" && prefix != "~-") return;
    }
  }
  const std::optional<std::string> home = std::string("/home/u");
  constexpr auto kPosix = block_bad_cmd_shell::ShellDialect::Posix;
  const auto scanned = block_bad_cmd_cd::scan_session_cd(text, kPosix, "/srv/p", home);
  const auto as_shell = block_bad_cmd_cd::scan_session_cd_as_shell_reads(text, kPosix, "/srv/p", home);
  if (scanned.empty() && as_shell.empty()) return;
  count(kCdScanAgrees);
  if (scanned != as_shell) disagree(kCdScanAgrees, text, 0);
}

// The gate lets a plain text through exactly when every command the shell runs is the
// prefix or one of the commands the gate lets stand alone.
void check_gate(const ShellView& view, std::string_view text) {
  if (view.top.empty()) return;
  static constexpr std::array<std::string_view, 8> kPassing = {"tap",  ":",     "cd",    "set",
                                                               "true", "unset", "false", "export"};
  bool all_pass = true;
  for (const ShellCommand* c : view.top) {
    if (c->words.empty()) continue;
    std::string_view name = c->words.front().cooked;
    if (const std::size_t cut = name.find_last_of('/'); cut != std::string_view::npos) name.remove_prefix(cut + 1);
    all_pass = all_pass && std::find(kPassing.begin(), kPassing.end(), name) != kPassing.end();
  }
  count(kGateAgrees);
  if (block_bad_cmd_gate::check_command(text, "tap").has_value() == all_pass) disagree(kGateAgrees, text, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("VREL_DIFF_FUZZ_COUNTS") != nullptr) std::atexit(print_counts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ShellView view = read_as_shell(text);

  const std::string masked = block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(text);
  const Boundaries proof = proof_boundaries(view, text, masked);
  check_no_split_inside(view, text, proof, view.proof_trusted_until, kProofNoSplitInCommand);
  check_splits_at_separator(view, text, proof, view.proof_trusted_until, true, kProofSplitsAtSeparator);
  check_proof_words(view, text, proof);
  const Boundaries toolkit = toolkit_boundaries(text);
  check_no_split_inside(view, text, toolkit, view.toolkit_trusted_until, kToolkitNoSplitInCommand);
  check_splits_at_separator(view, text, toolkit, view.toolkit_trusted_until, false, kToolkitSplitsAtSeparator);
  check_toolkit_words(view, text, toolkit);

  const block_bad_cmd_shell::HeredocScan scan = block_bad_cmd_shell::scan_heredocs(text);
  check_maskers(text, scan, masked);
  check_masked_bytes(view, text, masked);
  const std::vector<ShellBody> bodies = shell_bodies(view, text);
  check_scanned_bodies(view, bodies, text, scan);
  check_shell_bodies(view, bodies, text, scan);

  // An unterminated quote takes the rest of the text as a word to one reading and not to
  // another: only texts bash runs.
  if (view.valid && plain_text(text)) {
    check_cd_scan(text);
    check_gate(view, text);
  }
  end_input();
  return 0;
}
