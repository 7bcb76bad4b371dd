#include "block_bad_cmd_shell/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using block_bad_cmd_shell::Comments;
using block_bad_cmd_shell::Parens;
using block_bad_cmd_shell::Quote;
using block_bad_cmd_shell::Token;
using block_bad_cmd_shell::Tokenizer;
using block_bad_cmd_shell::TokenizerOptions;
using block_bad_cmd_shell::TokenKind;

const char* kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::End: return "End";
    case TokenKind::Text: return "Text";
    case TokenKind::Escape: return "Esc";
    case TokenKind::QuoteOpen: return "Open";
    case TokenKind::QuoteClose: return "Close";
    case TokenKind::Quoted: return "Quoted";
    case TokenKind::Comment: return "Comment";
    case TokenKind::Separator: return "Sep";
    case TokenKind::And: return "And";
    case TokenKind::Or: return "Or";
    case TokenKind::Pipe: return "Pipe";
    case TokenKind::Ampersand: return "Amp";
    case TokenKind::OpenParen: return "(";
    case TokenKind::CloseParen: return ")";
    case TokenKind::Substitution: return "$(";
    case TokenKind::ProcessSubstitution: return "<(";
    case TokenKind::InputRedirection: return "<<";
    case TokenKind::Backquote: return "Bq";
  }
  return "?";
}

char quote_mark(Quote quote) {
  switch (quote) {
    case Quote::None: return '-';
    case Quote::Single: return 's';
    case Quote::Double: return 'd';
    case Quote::Backtick: return 'b';
    case Quote::AnsiC: return 'a';
  }
  return '?';
}

// Every token up to End as "Kind@begin-end/quote" (with ":depth" when not 0), then how
// the text ended: "End/quote".
std::string tokens_of(std::string_view text, const TokenizerOptions& options) {
  Tokenizer tokenizer(text, options);
  std::string out;
  for (Token t = tokenizer.next();; t = tokenizer.next()) {
    out += kind_name(t.kind);
    if (t.kind == TokenKind::End) {
      out += '/';
      out += quote_mark(t.quote);
      if (t.depth != 0) out += ":" + std::to_string(t.depth);
      return out;
    }
    out += "@" + std::to_string(t.begin) + "-" + std::to_string(t.end) + "/" + quote_mark(t.quote);
    if (t.depth != 0) out += ":" + std::to_string(t.depth);
    out += ' ';
  }
}

TokenizerOptions posix_statements() {
  TokenizerOptions o;
  o.comments = Comments::AfterBreak;
  return o;
}

TokenizerOptions substitutions() {
  TokenizerOptions o;
  o.parens = Parens::Tokens;
  o.backtick_quotes = true;
  o.ansi_c_quotes = true;
  o.substitutions = true;
  return o;
}

TokenizerOptions powershell_statements() {
  TokenizerOptions o = posix_statements();
  o.escape = '`';
  return o;
}

TokenizerOptions powershell_session() {  // backticks quote, the escape works inside quotes only
  TokenizerOptions o = posix_statements();
  o.escape = '`';
  o.escape_unquoted = false;
  o.parens = Parens::Tokens;
  o.backtick_quotes = true;
  return o;
}

struct Case {
  const char* text;
  TokenizerOptions options;
  const char* tokens;
};

TEST(ShellTokenizer, ReadsQuotesEscapesOperatorsAndComments) {
  const Case cases[] = {
      {"", posix_statements(), "End/-"},
      {"ls -l", posix_statements(), "Text@0-5/- End/-"},
      {"a;b&&c||d|e&f", posix_statements(),
       "Text@0-1/- Sep@1-2/- Text@2-3/- And@3-5/- Text@5-6/- Or@6-8/- Text@8-9/- Pipe@9-10/- Text@10-11/- "
       "Amp@11-12/- Text@12-13/- End/-"},
      {"a\r\nb", posix_statements(), "Text@0-1/- Sep@1-2/- Sep@2-3/- Text@3-4/- End/-"},
      // Single quotes take no escape; double quotes do.
      {"'a\\'b", posix_statements(), "Open@0-1/s Text@1-3/s Close@3-4/s Text@4-5/- End/-"},
      {"\"a\\\"b\";c", posix_statements(),
       "Open@0-1/d Text@1-2/d Esc@2-4/d Text@4-5/d Close@5-6/d Sep@6-7/- Text@7-8/- End/-"},
      // A backslash-newline is one escape; an escape at the very end stands alone.
      {"a\\\nb", posix_statements(), "Text@0-1/- Esc@1-3/- Text@3-4/- End/-"},
      {"a\\", posix_statements(), "Text@0-1/- Esc@1-2/- End/-"},
      // An escape takes the whole character after it.
      {"\\\xC3\xA9;", posix_statements(), "Esc@0-3/- Sep@3-4/- End/-"},
      // Unterminated quotes run to the end, and the end says so.
      {"echo 'open; still", posix_statements(), "Text@0-5/- Open@5-6/s Text@6-17/s End/s"},
      {"echo \"open", posix_statements(), "Text@0-5/- Open@5-6/d Text@6-10/d End/d"},
      // Comments start after a break or white space (Unicode too), end before LF or CR.
      {"x#y # z\nw", posix_statements(), "Text@0-4/- Comment@4-7/- Sep@7-8/- Text@8-9/- End/-"},
      {"#a\rb", posix_statements(), "Comment@0-2/- Sep@2-3/- Text@3-4/- End/-"},
      {"a;#c", posix_statements(), "Text@0-1/- Sep@1-2/- Comment@2-4/- End/-"},
      {"ab\xC2\xA0#c", posix_statements(), "Text@0-4/- Comment@4-6/- End/-"},
      {"'a'#b", posix_statements(), "Open@0-1/s Text@1-2/s Close@2-3/s Text@3-5/- End/-"},
      {"a \\#b", posix_statements(), "Text@0-2/- Esc@2-4/- Text@4-5/- End/-"},
      {"echo a #b", TokenizerOptions{}, "Text@0-9/- End/-"},
      // A line continuation is removed before words are read: a `#` after it (after a run of
      // them) starts a comment where one would start at its backslash. A backslash before a
      // carriage return escapes it, and a comment ends at its line.
      {"a \\\n#b", posix_statements(), "Text@0-2/- Esc@2-4/- Comment@4-6/- End/-"},
      {"a\\\n#b", posix_statements(), "Text@0-1/- Esc@1-3/- Text@3-5/- End/-"},
      {"\\\n#b", posix_statements(), "Esc@0-2/- Comment@2-4/- End/-"},
      {"a;\\\n\\\n#b", posix_statements(), "Text@0-1/- Sep@1-2/- Esc@2-4/- Esc@4-6/- Comment@6-8/- End/-"},
      {"a\\\r\n#b", posix_statements(), "Text@0-1/- Esc@1-3/- Sep@3-4/- Comment@4-6/- End/-"},
      {"#a\\\nb", posix_statements(), "Comment@0-3/- Sep@3-4/- Text@4-5/- End/-"},
      // Without parens or substitutions, `(`, `$` and backticks are text.
      {"$(a) `b`", posix_statements(), "Text@0-8/- End/-"},
      // The dialect's escape.
      {"a`;b", powershell_statements(), "Text@0-1/- Esc@1-3/- Text@3-4/- End/-"},
      {"\"a`\"b\"", powershell_statements(), "Open@0-1/d Text@1-2/d Esc@2-4/d Text@4-5/d Close@5-6/d End/-"},
      // Backticks quoting, with the escape only inside quotes: the closing backtick first.
      {"`a`;\"b`\"\"", powershell_session(),
       "Open@0-1/b Text@1-2/b Close@2-3/b Sep@3-4/- Open@4-5/d Text@5-6/d Esc@6-8/d Close@8-9/d End/-"},
      {"a(b;c)d", powershell_session(),
       "Text@0-1/- (@1-2/- Text@2-3/-:1 Sep@3-4/-:1 Text@4-5/-:1 )@5-6/-:1 Text@6-7/- End/-"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text, c.options), c.tokens) << c.text;
}

TokenizerOptions counted_substitutions() {
  TokenizerOptions o = substitutions();
  o.parens = Parens::Counted;
  return o;
}

TEST(ShellTokenizer, ReadsSubstitutionsWithTheirDepth) {
  const Case cases[] = {
      {"$(a $(b))", substitutions(),
       "$(@0-2/- Text@2-4/-:1 $(@4-6/-:1 Text@6-7/-:2 )@7-9/-:2 End/-"},
      // Inside double quotes `$(` and `)` count, `(` does not; a `$` before no `(` is text.
      {"echo \"$(ls) ($x)\"", substitutions(),
       "Text@0-5/- Open@5-6/d $(@6-8/d Text@8-10/d:1 )@10-11/d:1 Text@11-15/d )@15-16/d Close@16-17/d End/-"},
      // Flat quoting: the `"` inside the substitution closes the double quotes.
      {"\"$(a \"b\")\"", substitutions(),
       "Open@0-1/d $(@1-3/d Text@3-5/d:1 Close@5-6/d:1 Text@6-7/-:1 Open@7-8/d:1 )@8-9/d:1 Close@9-10/d End/-"},
      // A backtick inside double quotes returns to them.
      {"\"a`b\\`c`d\"", substitutions(),
       "Open@0-1/d Text@1-2/d Open@2-3/b Text@3-4/b Esc@4-6/b Text@6-7/b Close@7-8/b Text@8-9/d Close@9-10/d "
       "End/-"},
      {"<(a) >(b) <a", substitutions(),
       "<(@0-2/- Text@2-3/-:1 )@3-4/-:1 Text@4-5/- <(@5-7/- Text@7-8/-:1 )@8-9/-:1 Text@9-12/- End/-"},
      // `$'…'` honours escapes; an escaped `$` opens no such quote.
      {"$'a\\'b';\\$'c'", substitutions(),
       "Open@0-2/a Text@2-3/a Esc@3-5/a Text@5-6/a Close@6-7/a Sep@7-8/- Esc@8-10/- Open@10-11/s Text@11-12/s "
       "Close@12-13/s End/-"},
      // Unbalanced: `)` never takes the depth below 0; an open one shows at the end.
      {"a))(", substitutions(), "Text@0-1/- )@1-3/- (@3-4/- End/-:1"},
      {"$((1+2))", substitutions(), "$(@0-2/- (@2-3/-:1 Text@3-6/-:2 )@6-8/-:2 End/-"},
      // A run of parentheses is one token, one level each; a `)` of a run below the top
      // takes the depth no lower than 0.
      {"(((a) ))))(", substitutions(),
       "(@0-3/- Text@3-4/-:3 )@4-5/-:3 Text@5-6/-:2 )@6-10/-:2 (@10-11/- End/-:1"},
      // Substitutions right after one another, each its own token a level deeper, as with
      // text between them; counted, they are all text.
      {"$($(<($(a", substitutions(), "$(@0-2/- $(@2-4/-:1 <(@4-6/-:2 $(@6-8/-:3 Text@8-9/-:4 End/-:4"},
      {"$( $(a", substitutions(), "$(@0-2/- Text@2-3/-:1 $(@3-5/-:1 Text@5-6/-:2 End/-:2"},
      {"a$($(b)c)$($", substitutions(),
       "Text@0-1/- $(@1-3/- $(@3-5/-:1 Text@5-6/-:2 )@6-7/-:2 Text@7-8/-:1 )@8-9/-:1 $(@9-11/- Text@11-12/-:1 "
       "End/-:1"},
      {"$($(a", counted_substitutions(), "Text@0-5/- End/-:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text, c.options), c.tokens) << c.text;
}

TokenizerOptions whole(TokenizerOptions o) {
  o.whole_quotes = true;
  return o;
}

TokenizerOptions in_text(TokenizerOptions o) {
  o.quotes_in_text = true;
  return o;
}

TokenizerOptions counted(TokenizerOptions o) {
  o.parens = Parens::Counted;
  return o;
}

TEST(ShellTokenizer, TakesQuotesWholeForReadersThatAskSo) {
  const Case cases[] = {
      {"a'b;c'\"d\\\"e\"f", whole(posix_statements()), "Text@0-1/- Quoted@1-6/s Quoted@6-12/d Text@12-13/- End/-"},
      {"'a\\'b", whole(posix_statements()), "Quoted@0-4/s Text@4-5/- End/-"},
      // An unterminated quote runs to the end, which says so.
      {"a \"b\\\"", whole(posix_statements()), "Text@0-2/- Quoted@2-6/d End/d"},
      {"$'a\\'b';`c\\``", whole(substitutions()),
       "Quoted@0-7/a Sep@7-8/- Quoted@8-13/b End/-"},
      // Double quotes in which substitutions are read stay in pieces; a backtick inside is whole.
      {"\"`a`$(b)\"", whole(substitutions()),
       "Open@0-1/d Quoted@1-4/b $(@4-6/d Text@6-7/d:1 )@7-8/d:1 Close@8-9/d End/-"},
      {"\"`a", whole(substitutions()), "Open@0-1/d Quoted@1-3/b End/b"},
      {"\"a)\"", whole(substitutions()), "Open@0-1/d Text@1-2/d )@2-3/d Close@3-4/d End/-"},
      // Those that close before anything in them is a token are whole; one that never
      // closes stays in pieces.
      {"\"a$b\\\"\";\"$(c)\"", whole(substitutions()),
       "Quoted@0-7/d Sep@7-8/- Open@8-9/d $(@9-11/d Text@11-12/d:1 )@12-13/d:1 Close@13-14/d End/-"},
      {"\"ab", whole(substitutions()), "Open@0-1/d Text@1-3/d End/d"},
      // The closing backtick before the escape, where it is both.
      {"`a``b", whole(powershell_session()), "Quoted@0-3/b Quoted@3-5/b End/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text, c.options), c.tokens) << c.text;
}

TEST(ShellTokenizer, CountsParenthesesWithoutTokensForReadersThatAskSo) {
  const Case cases[] = {
      // The depth of a run is where it starts; a separator's is where it stands.
      {"a(b;c)d;e", counted(substitutions()), "Text@0-3/- Sep@3-4/-:1 Text@4-7/-:1 Sep@7-8/- Text@8-9/- End/-"},
      {"$(a\"$(b)\")<(c", counted(substitutions()),
       "Text@0-3/- Open@3-4/d:1 Text@4-8/d:1 Close@8-9/d:1 Text@9-13/-:1 End/-:1"},
      {"))(", counted(substitutions()), "Text@0-3/- End/-:1"},
      // Whole double quotes count the substitutions they hold and pass backtick quotes.
      {"\"$(a`b)`\";c", whole(counted(substitutions())), "Quoted@0-9/d Sep@9-10/-:1 Text@10-11/-:1 End/-:1"},
      {"\"a`b", whole(counted(substitutions())), "Quoted@0-4/d End/b"},
      // Quotes and escapes inside the text around them: only separators end it.
      {"a\"b;\"\\;'c;'$(d;e)$'f\\'';g", in_text(whole(counted(substitutions()))),
       "Text@0-14/- Sep@14-15/-:1 Text@15-23/-:1 Sep@23-24/- Text@24-25/- End/-"},
      {"a'b;c", in_text(whole(posix_statements())), "Text@0-5/- End/s"},
      {"a\\", in_text(whole(posix_statements())), "Text@0-1/- Esc@1-2/- End/-"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text, c.options), c.tokens) << c.text;
}

TEST(ShellTokenizer, CommentsCanBeSwitchedOffForAConstruct) {
  const std::string_view text = "for ((i=0; #x\n)) #y";
  TokenizerOptions options = posix_statements();
  options.parens = Parens::Tokens;
  Tokenizer tokenizer(text, options);
  std::string kinds;
  for (Token t = tokenizer.next(); t.kind != TokenKind::End; t = tokenizer.next()) {
    kinds += kind_name(t.kind);
    kinds += ' ';
    if (t.kind == TokenKind::OpenParen && t.depth == 0) tokenizer.set_comments(false);
    if (t.kind == TokenKind::CloseParen && tokenizer.depth() == 0) tokenizer.set_comments(true);
  }
  EXPECT_EQ(kinds, "Text ( Text Sep Text Sep ) Text Comment ");
}

TEST(ShellTokenizer, ParenthesesCanBeSwitchedOffWhereNoneMatters) {
  TokenizerOptions options;
  options.parens = Parens::Tokens;
  Tokenizer tokenizer("(a(b)", options);
  EXPECT_EQ(tokenizer.next().kind, TokenKind::OpenParen);
  tokenizer.set_parens(false);
  const Token text = tokenizer.next();
  EXPECT_EQ(text.kind, TokenKind::Text);
  EXPECT_EQ(text.end, 5U);
  EXPECT_EQ(tokenizer.depth(), 1U);  // parentheses read as text do not count
}

TEST(ShellTokenizer, ReadsQuotesAndOperatorsAsTextForReadersBlindToThem) {
  TokenizerOptions o = whole(substitutions());
  o.quotes = false;
  o.operators = false;
  o.ansi_c_quotes = false;
  const Case cases[] = {
      {"'$(a)' \"`b`\";c|d", o, "Text@0-1/- $(@1-3/- Text@3-4/-:1 )@4-5/-:1 Text@5-8/- Quoted@8-11/b Text@11-16/- End/-"},
      {"a;`b\\`", o, "Text@0-2/- Quoted@2-6/b End/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text, c.options), c.tokens) << c.text;
}

TokenizerOptions nesting() {
  TokenizerOptions o;
  o.nesting = true;
  o.comments = Comments::AfterBlank;
  return o;
}

TEST(ShellTokenizer, FollowsTheNestingWhereAskedTo) {
  const Case cases[] = {
      // Where a command is read: `<` runs, line feeds and comments; the depth is the
      // number of constructs open where a token starts.
      {"cat <<E >x #c;d\r\nl", nesting(), "Text@0-4/- <<@4-6/- Text@6-11/- Comment@11-16/- Sep@16-17/- Text@17-18/- End/-"},
      {"$(a <<<E)\n", nesting(), "Text@0-4/- <<@4-7/-:1 Text@7-9/-:1 Sep@9-10/- End/-"},
      // Quotes and expansions read no operator, no line feed, no comment; a backquoted
      // command is one token, for the reader to read as a script (inside double quotes and
      // expansions too; a backslash passes the byte after it).
      {"'<<#\n' \"<<\n#\" ${a#<<} $((1<<2)) $[a<<b] `a<<\n#` $'\\'<<' ((a<<b))", nesting(),
       "Text@0-40/- Bq@40-47/- Text@47-64/- End/-"},
      {"\"`a`\" ${b:-`c`} `d\\`e` #f", nesting(),
       "Text@0-1/- Bq@1-4/d:1 Text@4-11/-:1 Bq@11-14/-:1 Text@14-16/-:1 Bq@16-22/- Text@22-23/- Comment@23-25/- End/-"},
      {"`open", nesting(), "Bq@0-5/- End/-"},
      // A line continuation is removed: the `#` after it is read as one at its backslash
      // would be; the `<` around it are joined.
      {"a \\\n#'\nb", nesting(), "Text@0-4/- Comment@4-6/- Sep@6-7/- Text@7-8/- End/-"},
      {"a\\\n#'\nb'", nesting(), "Text@0-8/- End/-"},
      {"$(a \\\n#)\n)", nesting(), "Text@0-6/- Comment@6-8/-:1 Sep@8-9/-:1 Text@9-10/-:1 End/-"},
      {"a\\ \\\n#b", nesting(), "Text@0-7/- End/-"},
      {"<\\\n<E <\\\nx", nesting(), "<<@0-4/- Text@4-6/- <<@6-7/- Text@7-10/- End/-"},
      // A substitution inside double quotes reads a command.
      {"\"$(<<b)\"", nesting(), "Text@0-3/- <<@3-5/-:2 Text@5-8/-:2 End/-"},
      {"${a:-'}'} \"${a:-'}\" <", nesting(), "Text@0-20/- <<@20-21/- End/-"},
      // The first `}` ends `${…}`: a plain `{` opens nothing there, a `${` does.
      {"${a:-{}<<b ${c:-${d}} #e", nesting(), "Text@0-7/- <<@7-9/- Text@9-22/- Comment@22-24/- End/-"},
      // An escaped blank ends no word: the `#` after it starts no comment; a `#` inside a
      // word neither.
      {"a\\ #b c#d ;#e", nesting(), "Text@0-11/- Comment@11-13/- End/-"},
      // After the `)` ending `$(…)` the word goes on (across a continuation too); after a
      // subshell's a comment may start.
      {"$(a)#b $(c) #d (e)#f", nesting(), "Text@0-12/- Comment@12-20/- End/-"},
      {"$(a)\\\n#b", nesting(), "Text@0-8/- End/-"},
      // Inside `$(…)` parentheses pair up.
      {"$(a (b) <c) <d", nesting(), "Text@0-8/- <<@8-9/-:1 Text@9-12/-:1 <<@12-13/- Text@13-14/- End/-"},
      // A `case` inside `$(…)` is read through: the `)` ending its patterns ends no
      // substitution, `in` and `esac` are found after blanks, operators and line feeds.
      {"$(case x in a) #y", nesting(), "Text@0-15/- Comment@15-17/-:2 End/-"},
      {"$(case x in\n a) b ;; esac; echo case x) #y", nesting(),
       "Text@0-11/- Sep@11-12/-:2 Text@12-40/-:2 Comment@40-42/- End/-"},
      {"echo case x; ((a) ) #y", nesting(), "Text@0-20/- Comment@20-22/- End/-"},
      {"$(( (a) ) ) #y", nesting(), "Text@0-12/- Comment@12-14/- End/-"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text, c.options), c.tokens) << c.text;
}

TEST(ShellTokenizer, NestingLineFeedsCanBeSwitchedOffAndTheReadingResumed) {
  const std::string_view text = "a\nb <<E\nx\nE\n#c";
  Tokenizer tokenizer(text, nesting());
  tokenizer.set_line_feeds(false);
  std::string kinds;
  for (Token t = tokenizer.next(); t.kind != TokenKind::End; t = tokenizer.next()) {
    kinds += kind_name(t.kind);
    kinds += ' ';
    if (t.kind == TokenKind::InputRedirection) {
      tokenizer.resume_at(t.end + 1);  // past the word, read by the reader
      tokenizer.set_line_feeds(true);
    } else if (t.kind == TokenKind::Separator) {
      tokenizer.resume_at(t.end + 4);  // past the body, read by the reader
      tokenizer.set_line_feeds(false);
    }
  }
  EXPECT_EQ(kinds, "Text << Sep Comment ");
}

// Every piece up to End, as tokens_of writes tokens.
std::string pieces_of(std::string_view text) {
  Tokenizer tokenizer(text);
  std::string out;
  for (Token t = tokenizer.next_piece();; t = tokenizer.next_piece()) {
    out += kind_name(t.kind);
    if (t.kind == TokenKind::End) return out + "/" + quote_mark(t.quote);
    out += "@" + std::to_string(t.begin) + "-" + std::to_string(t.end) + "/" + quote_mark(t.quote) + " ";
  }
}

TEST(ShellTokenizer, CutsRunsBeforeTheBytesAWordReaderCooks) {
  const struct {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"", "End/-"},
      {"ls", "Text@0-2/- End/-"},
      // Outside quotes a blank, `~`, `$`, `<`, `>`, braces and backticks each start a run.
      {"ls -l ~/a", "Text@0-2/- Text@2-5/- Text@5-6/- Text@6-9/- End/-"},
      {"a$B{c}d", "Text@0-1/- Text@1-3/- Text@3-5/- Text@5-7/- End/-"},
      {"a<(b)>c`d", "Text@0-1/- Text@1-5/- Text@5-7/- Text@7-9/- End/-"},
      {"a\tb\nc\rd\fe", "Text@0-1/- Text@1-3/- Text@3-5/- Text@5-7/- Text@7-9/- End/-"},
      // Separators, parentheses and `#` mean nothing here.
      {"a;b|c&d(e)#f", "Text@0-12/- End/-"},
      // Each byte of a non-ASCII character starts a run of its own.
      {"a\xC3\xA9" "b", "Text@0-1/- Text@1-2/- Text@2-4/- End/-"},
      // Inside double quotes blanks, `~` and braces go on in the run; `$`, angles and
      // backticks do not, nor does the escape.
      {"\"a b~{c}$d<e\\\"f\"", "Open@0-1/d Text@1-8/d Text@8-10/d Text@10-12/d Esc@12-14/d Text@14-15/d Close@15-16/d End/-"},
      // Inside single quotes only non-ASCII bytes cut runs; there is no escape.
      {"'a $b\\'c", "Open@0-1/s Text@1-6/s Close@6-7/s Text@7-8/- End/-"},
      {"'a\xC3\xA9 b'", "Open@0-1/s Text@1-2/s Text@2-3/s Text@3-6/s Close@6-7/s End/-"},
      // `$'` is no quote here: the reader reads it itself (resume_at goes on after it).
      {"$'a'", "Text@0-1/- Open@1-2/s Text@2-3/s Close@3-4/s End/-"},
      // An escape takes the whole character after it, or stands alone at the end.
      {"\\\xC3\xA9\\", "Esc@0-3/- Esc@3-4/- End/-"},
      // Unterminated quotes run to the end, and the end says so.
      {"a\"b c", "Text@0-1/- Open@1-2/d Text@2-5/d End/d"},
      {"a'b", "Text@0-1/- Open@1-2/s Text@2-3/s End/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_of(c.text), c.pieces) << c.text;
}

TEST(ShellTokenizer, ResumesPiecesWhereTheReaderLeftThem) {
  const std::string_view text = "$'a b' c\"$'d e'\"";
  Tokenizer tokenizer(text);
  std::string kinds;
  for (Token t = tokenizer.next_piece(); t.kind != TokenKind::End; t = tokenizer.next_piece()) {
    kinds += std::string(t.in(text)) + "|";
    if (text[t.begin] == '$') tokenizer.resume_at(tokenizer.quote_end(t.begin + 2, Quote::AnsiC) + 1);
  }
  EXPECT_EQ(kinds, "$| c|\"|$'d e'|\"|");
  EXPECT_EQ(tokenizer.quote(), Quote::None);
}

TEST(ShellTokenizer, FindsWhereAQuoteCloses) {
  const std::string_view text = "a\\'b'c\"d\\\"e\"";
  Tokenizer tokenizer(text);
  EXPECT_EQ(tokenizer.quote_end(1, Quote::AnsiC), 4U);   // the escape passes the `'`
  EXPECT_EQ(tokenizer.quote_end(1, Quote::Single), 2U);  // no escape in single quotes
  EXPECT_EQ(tokenizer.quote_end(7, Quote::Double), 11U);
  EXPECT_GE(tokenizer.quote_end(6, Quote::AnsiC), text.size());
}

TEST(ShellTokenizer, ReadsWithoutOptionsAsWithTheDefaultOnes) {
  for (const std::string_view text : {"a 'b' \"c\\\"d\";e|f&&g # h\n(i) $(j) `k`", "'open", "x\\", "\"a\\"}) {
    Tokenizer plain(text);
    Tokenizer with_defaults(text, TokenizerOptions{});
    for (Token a = plain.next(), b = with_defaults.next();; a = plain.next(), b = with_defaults.next()) {
      EXPECT_EQ(std::string(kind_name(a.kind)) + "@" + std::to_string(a.begin) + "-" + std::to_string(a.end) + "/" +
                    quote_mark(a.quote),
                std::string(kind_name(b.kind)) + "@" + std::to_string(b.begin) + "-" + std::to_string(b.end) + "/" +
                    quote_mark(b.quote))
          << text;
      if (a.kind == TokenKind::End || b.kind == TokenKind::End) break;
    }
  }
}

TEST(ShellTokenizer, EndRepeatsOnceTheTextIsRead) {
  Tokenizer tokenizer("a", TokenizerOptions{});
  EXPECT_EQ(tokenizer.next().kind, TokenKind::Text);
  EXPECT_EQ(tokenizer.next().kind, TokenKind::End);
  EXPECT_EQ(tokenizer.next().kind, TokenKind::End);
}

}  // namespace
