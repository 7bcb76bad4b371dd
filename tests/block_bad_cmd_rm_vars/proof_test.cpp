/*
 * Exercises a static guard over shell command text that looks at removals (`rm`, `unlink` and a
 * few tools that delete) whose operands begin with a variable followed by a slash. For each such
 * command the guard does one of three things. It leaves the command unchanged, or it rewrites it
 * by splicing in the literal value the command provably assigned, or it denies it with a fixed
 * message. Most tests feed a command to the resolver at depth zero and compare both kind and text
 * against a table. Others check the richer proof object, the statement spans it cuts and the quick
 * "unchanged at once" prefilter, which the proof must agree with. The rest check the substitution
 * depth limit and that pathological inputs of about a megabyte finish.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"

namespace {

using block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth;
using block_bad_cmd_rm_vars::RmVariableResolution;

// Opening of every denial message that blames no single variable; any change to the guard's
// wording must be mirrored here and in `var`, or nearly every expected denial fails.
const std::string kLead = "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. ";
// Shared closing of both message forms; it begins with ". ", so reasons passed to `lead` and `var`
// carry no final period of their own.
const std::string kTail = ". Retry using the validated literal path directly.";

// Builds the message form that names no variable, e.g. lead("r") is kLead followed by "r" and then
// kTail, with kLead's trailing space as the only separator.
std::string lead(const std::string& reason) { return kLead + reason + kTail; }
// Builds the message form that names the variable, e.g. var("D", "r") reads "Blocked unsafe
// removal: $D could not be proven ... because r. Retry using ...".
std::string var(const std::string& name, const std::string& reason) {
  return "Blocked unsafe removal: $" + name + " could not be proven to contain one nonempty literal path because " +
         reason + kTail;
}

// Short wrappers over the factory functions of RmVariableResolution, so the case tables stay one
// line per command.
RmVariableResolution unchanged() { return RmVariableResolution::unchanged(); }
RmVariableResolution rewritten(const std::string& s) { return RmVariableResolution::rewritten(s); }
RmVariableResolution denied(const std::string& s) { return RmVariableResolution::denied(s); }

// One table row: a command and the resolution the guard must return for it, compared by kind and
// by text.
struct Case {
  std::string command;
  RmVariableResolution expected;
};

// Runs every case at depth 0, the top level, where substitutions still have their full nesting
// allowance.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const RmVariableResolution got = resolve_posix_rm_variable_expansions_at_depth(c.command, 0);
    // Kind and text are checked apart so a failure shows which differs; the actual text is printed
    // because a wrong kind is easiest to diagnose from the message the guard produced.
    EXPECT_EQ(got.kind, c.expected.kind) << c.command << "\n got: " << got.text;
    EXPECT_EQ(got.text, c.expected.text) << c.command;
  }
}

// No operand here starts with an expansion followed by a slash: "$X" is a whole-variable operand,
// "/$D" starts with a literal slash, `ls` is no removal, and the empty command gives Unchanged.
TEST(RmProof, NothingToProve) {
  run_cases({
      {"rm -rf build", unchanged()},
      {"ls $HOME/x", unchanged()},
      {"rm -rf \"$X\"", unchanged()},
      {"git status && echo done", unchanged()},
      {"rm -rf \"/$D\"", unchanged()},
      {"if true; then echo hi; fi", unchanged()},
      {"", unchanged()},
  });
}

// A double-quoted operand keeps its quotes with the value inserted and escaped for double quotes.
// An unquoted `$D` becomes the value in single quotes with the suffix left outside. The assignment
// itself is never touched, and `sudo`, `time`, `env`, `export` and `&&` do not stop the proof.
TEST(RmProof, RewritesProvenPathVariables) {
  run_cases({
      {"D=/Users/me/proj; rm -rf \"$D/out\"", rewritten("D=/Users/me/proj; rm -rf \"/Users/me/proj/out\"")},
      {"D=/Users/me/proj; rm -rf $D/out", rewritten("D=/Users/me/proj; rm -rf '/Users/me/proj'/out")},
      {"D=/srv/ab; rm -rf \"$D/c\" \"$D/d\"", rewritten("D=/srv/ab; rm -rf \"/srv/ab/c\" \"/srv/ab/d\"")},
      {"D=\"/srv/my dir\"; rm -rf \"$D/x\"", rewritten("D=\"/srv/my dir\"; rm -rf \"/srv/my dir/x\"")},
      {"D=/srv/ab; rm -rf \"${D}/x\"", rewritten("D=/srv/ab; rm -rf \"/srv/ab/x\"")},
      {"export D=/srv/ab; rm -rf \"$D/x\"", rewritten("export D=/srv/ab; rm -rf \"/srv/ab/x\"")},
      {"D=/srv/ab; sudo -u me rm -rf \"$D/x\"", rewritten("D=/srv/ab; sudo -u me rm -rf \"/srv/ab/x\"")},
      {"D=/srv/ab; time rm -rf \"$D/x\"", rewritten("D=/srv/ab; time rm -rf \"/srv/ab/x\"")},
      {"D=/srv/ab; env rm -rf \"$D/x\"", rewritten("D=/srv/ab; env rm -rf \"/srv/ab/x\"")},
      {"D=/srv/ab && rm -rf \"$D/x\"", rewritten("D=/srv/ab && rm -rf \"/srv/ab/x\"")},
      // A value with characters that are special inside double quotes is escaped there.
      {"D='/srv/$b\"c'; rm -rf \"$D/x\"", rewritten("D='/srv/$b\"c'; rm -rf \"/srv/\\$b\\\"c/x\"")},
      // An apostrophe in an unquoted splice is written '\''.
      {"D=\"/srv/it's\"; rm -rf $D/x", rewritten("D=\"/srv/it's\"; rm -rf '/srv/it'\\''s'/x")},
      // Bytes outside the replaced ranges stay as given, here-document and comment included.
      {"D=/srv/ab\ncat <<EOF\n$D/x\nEOF\nrm -rf \"$D/y\" # go", rewritten("D=/srv/ab\ncat <<EOF\n$D/x\nEOF\nrm -rf \"/srv/ab/y\" # go")},
  });
}

// Each row shows one reason for refusing. There may be no assignment, a value like /tmp or /srv/..
// that normalizes to root or a top-level directory, or a reassignment. The assignment may be
// conditional, dynamic, unset or in a pipeline, or an unquoted value may hold a space or glob. A
// redirection, a modifier such as `:-` or a literal root, brace or `~` also refuses. With a suffix
// after `/tmp` the message names $D; with a bare "$D/" it does not.
TEST(RmProof, RefusesUnprovenValues) {
  run_cases({
      {"rm -rf \"$D/out\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"D=/tmp; rm -rf \"$D/a\"", denied(var("D", "its normalized value is a filesystem root or top-level directory"))},
      {"D=/tmp; rm -rf \"$D/\"", denied(lead("its normalized value is a filesystem root or top-level directory"))},
      {"D=; rm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"D=/a; D=/b; rm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"true && D=/srv/ab; rm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"D=$(pwd); rm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"D=$HOME/x; rm -rf \"$D/y\"", denied(lead("a removal operand uses a variable whose value is an unprovable deletion base"))},
      {"D=/srv/ab; echo x | rm -rf \"$D/c\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"D=\"/srv/my dir\"; rm -rf $D/x", denied(var("D", "an unquoted expansion would change shell splitting or glob semantics"))},
      {"D='/srv/app/b*'; rm -rf $D/x", denied(var("D", "an unquoted expansion would change shell splitting or glob semantics"))},
      {"D=/srv/ab; rm -rf \"$D/$E\"", denied(lead("a removal operand contains a dynamic or ambiguous suffix"))},
      {"D=/srv/ab; rm -rf \"$D/x\">out", denied(lead("a removal operand has an attached shell redirection"))},
      {"D=/srv/ab; rm -rf \"${D:-/}/x\"", denied(lead("a removal operand uses an indirect or dynamic path expansion"))},
      {"D=/srv/ab; rm -rf \"x${D:-/}\"", denied(lead("a removal operand uses a parameter expansion this guard cannot model"))},
      {"rm -rf `pwd`/x", denied(lead("a removal operand uses an indirect or dynamic path expansion"))},
      {"rm -rf /", denied(lead("a removal operand is a literal filesystem or drive root"))},
      {"rm -rf /{usr,tmp}", denied(lead("a removal operand uses brace expansion that can produce a filesystem root"))},
      {"rm -rf ~", denied(lead("a removal operand targets a home-directory root"))},
      {"D=/srv/ab; unset D; rm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"D=/srv/..; rm -rf \"$D/x\"", denied(lead("its normalized value is a filesystem root or top-level directory"))},
  });
}

// Hazards behind control flow, inside `$(...)` or backticks, or inside `sh -c`/`env -S` strings
// are refused, while the same shapes with a literal operand stay unchanged. Malformed quoting
// refuses only when the command also holds a hazardous removal, so "echo \"unclosed" passes. `$((`
// is told apart from `$( (` by its content: a removal inside is a substitution.
TEST(RmProof, StructureThatCannotBeProven) {
  run_cases({
      {"if true; then rm -rf \"$D/x\"; fi", denied(lead("control flow prevents proving one value on every path"))},
      {"echo $(rm -rf \"$D/x\")", denied(lead("the removal appears inside a command or process substitution"))},
      {"D=/srv/ab; echo $(D=/srv/ab; rm -rf \"$D/x\")", denied(lead("the removal appears inside a command or process substitution"))},
      {"echo $(echo hi)", unchanged()},
      {"D=/srv/ab; echo $(( $(rm -rf \"$D/x\") ))", denied(lead("the removal appears inside a command or process substitution"))},
      {"D=/srv/ab; echo $((rm -rf \"$D/x\") )", denied(lead("the removal appears inside a command or process substitution"))},
      {"echo $((1 << 2))", unchanged()},
      {"bash -c 'rm -rf $D/x'", denied(lead("a nested or wrapped removal command cannot be proven safely"))},
      {"bash -c 'rm -rf x'", unchanged()},
      {"env -S 'rm -rf' \"$D/x\"", denied(lead("a nested or wrapped removal command cannot be proven safely"))},
      {"D=/srv/ab; env -u rm rm -rf \"$D/x\"", rewritten("D=/srv/ab; env -u rm rm -rf \"/srv/ab/x\"")},
      {"sudo sh -c \"rm -rf $D/x\"", denied(lead("a nested or wrapped removal command cannot be proven safely"))},
      {"time -p bash -c 'rm $D/x'", denied(lead("a nested or wrapped removal command cannot be proven safely"))},
      {"find . -name x | xargs rm -rf \"$D/\"", denied(lead("a removal shares a pipeline with a `$VAR/` path that could not be proven safe"))},
      {"echo rm $HOME/x", denied(lead("a removal shares a pipeline with a `$VAR/` path that could not be proven safe"))},
      {"rm -rf \"$D/x", denied(lead("the command has malformed quoting or shell structure"))},
      {"echo \"unclosed", unchanged()},
      {"/bin/rm -rf $D/x\necho 'unclosed", denied(lead("the command has malformed quoting or shell structure"))},
      {"/bin/rm -rf x\necho 'unclosed", unchanged()},
      // A backtick substitution inside double quotes holds its own quotes.
      {"echo \"`echo \"`\"; /bin/rm -rf $D/x", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"echo \"`echo \"`\"; /bin/rm -rf x", unchanged()},
      {"if true; then /bin/rm -rf $D/x; fi", denied(lead("control flow prevents proving one value on every path"))},
      {"echo \"it's\"; rm -rf $D/x\necho 'unclosed", denied(lead("the command has malformed quoting or shell structure"))},
      {"D=/srv/ab; rm -rf \"$D/x\" 'y", denied(lead("the command has malformed quoting or shell structure"))},
  });
}

// Each way of running an unproven removal next to its harmless twin.
TEST(RmProof, ClosedGaps) {
  // Builtins that may write a variable (`printf -v`, `read`, `source`, `: ${A:=...}`) make its
  // earlier value unprovable, while `wait -p B` leaves B as assigned in these rows. A comment's
  // apostrophe or a made-up here-document delimiter cannot hide a later statement. Only an
  // assignment that runs in the current shell, not one sent to the background or into a pipe,
  // proves a value.
  run_cases({
      // Every variable of the operand is spliced, so a later change of $B cannot reach the rm.
      {"A=/srv/app; B=x; printf -v B %s ../..; rm -rf \"$A/$B\"",
       denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"A=/srv/app; B=x; wait -p B; rm -rf \"$A/$B\"", rewritten("A=/srv/app; B=x; wait -p B; rm -rf \"/srv/app/x\"")},
      {"A=/srv/app; B=x; rm -rf \"$A/$B\"", rewritten("A=/srv/app; B=x; rm -rf \"/srv/app/x\"")},
      {"A=/srv/app; B=x; rm -rf $A/$B", rewritten("A=/srv/app; B=x; rm -rf '/srv/app'/'x'")},
      // Expansions back to back before the slash are a path variable prefix together.
      {"A=/srv; B=/app; rm -rf \"$A$B/x\"", rewritten("A=/srv; B=/app; rm -rf \"/srv/app/x\"")},
      {"A=/srv/app; rm -rf \"$A$B/x\"", denied(var("B", "its value is unset, dynamic, or ambiguous"))},
      {"A=/; B=srv; rm -rf \"$A$B/x\"", denied(var("A", "its normalized value is a filesystem root or top-level directory"))},
      {"A=/srv/app; read A; rm -rf \"$A/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"A=/srv/app; source ./env.sh; rm -rf \"$A/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"A=/srv/app; : ${A:=/}; rm -rf \"$A/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      // An apostrophe in a comment does not unbalance the quoting.
      {"BUILD=/srv/app/build\n# don't touch\nrm -rf \"$BUILD/\"*",
       rewritten("BUILD=/srv/app/build\n# don't touch\nrm -rf \"/srv/app/build/\"*")},
      {"# don't touch\nrm -rf \"$BUILD/\"*", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"# don't\nif true; then rm -rf $D/x; fi", denied(lead("control flow prevents proving one value on every path"))},
      {"# do not\nif true; then rm -rf x; fi", unchanged()},
      {"echo it#s; rm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"echo $(true)#; rm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      // A `case` inside a substitution cannot make a later command look like a comment.
      {"echo \"$(case x in x) echo \" # \";; esac)\"; rm -rf ~", denied(lead("a removal operand targets a home-directory root"))},
      {"echo \"$(case x in x) echo hi;; esac)\"; rm -rf ~/x # done", unchanged()},
      // A line continuation joins the operand.
      {"rm -rf $BUILD\\\n/*", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"BUILD=/srv/app/b; rm -rf $BUILD\\\n/*", rewritten("BUILD=/srv/app/b; rm -rf '/srv/app/b'\\\n/*")},
      {"rm -rf $BU\\\nILD/x", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"rm -rf \\\n build", unchanged()},
      // A comment after a line continuation opens no quote; where the continuation follows
      // a word's byte, the `#` goes on in that word.
      {"echo x \\\n#'\nrm -rf \"$D/x\"\n#'", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"echo x\\\n#'\nrm -rf \"$D/x\"\n#'", unchanged()},
      // A continuation at a statement's end joins nothing.
      {"D=/srv/ab; rm -rf \"$D/x\" \\\n\necho done", rewritten("D=/srv/ab; rm -rf \"/srv/ab/x\" \\\n\necho done")},
      {"echo `echo x #'\nrm -rf \"$D/x\"\n#'\n`", denied(lead("the removal appears inside a command or process substitution"))},
      {"cat <\\\n<E\n'\nE\nrm -rf \"$D/x\"\n#'", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      // A made-up here-document operator hides nothing.
      {"cat <<EOF-X\nEOF-X\nrm -rf ~\nEOF", denied(lead("a removal operand targets a home-directory root"))},
      {"cat <<EOF-X\nrm -rf ~\nEOF-X", unchanged()},
      {"echo ${x:1<<1}\nrm -rf ~\n1", denied(lead("a removal operand targets a home-directory root"))},
      {"cat <<EOF-X\nEOF-X\nrm -rf \"$D/\"\nEOF", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"cat <<EOF-X\nrm -rf \"$D/\"\nEOF-X\necho done", unchanged()},
      {"echo \\<<EOF\nrm -rf \"$D/\"\nEOF", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"echo $((1<<2))\nrm -rf \"$D/\"\n2", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"echo \"<<EOF\"\nrm -rf \"$D/\"\nEOF", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"cat <<EOF\nrm -rf \"$D/\"\nEOF", unchanged()},
      // Substitutions in a here-document the shell expands are proven too.
      {"cat <<EOF\n$(rm -rf \"$D/x\")\nEOF", denied(lead("the removal appears inside a command or process substitution"))},
      {"cat <<'EOF'\n$(rm -rf \"$D/x\")\nEOF", unchanged()},
      // A removal reading an expanded here-document gets its `$VAR/` paths.
      {"xargs rm -rf <<EOF\n$D/x\nEOF", denied(lead("a removal shares a pipeline with a `$VAR/` path that could not be proven safe"))},
      {"xargs rm -rf <<'EOF'\n$D/x\nEOF", unchanged()},
      {"cat <<EOF\n$D/x\nEOF\nxargs rm -rf < list", unchanged()},
      // An assignment sent to the background or into a pipe never reaches the shell.
      {"D=/srv/ab &\nrm -rf \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"HOME=/srv/ab | true\nrm -rf ~/x", denied(lead("a removal operand expands `~` against an unprovable HOME"))},
      {"D=/srv/ab && true\nrm -rf \"$D/x\"", rewritten("D=/srv/ab && true\nrm -rf \"/srv/ab/x\"")},
      {"D=/srv/ab || true\nrm -rf \"$D/x\"", rewritten("D=/srv/ab || true\nrm -rf \"/srv/ab/x\"")},
      // A HOME the command left unprovable makes `~` unprovable.
      {"HOME=$(pwd); rm -rf ~/x", denied(lead("a removal operand expands `~` against an unprovable HOME"))},
      {"rm -rf ~/x", unchanged()},
  });
}

// `{` and `}` as whole words where a command starts or ends only group statements.
TEST(RmProof, BraceGroupsOnlyGroup) {
  // A group with a literal operand is unchanged, but one holding "$D/x" is refused as control flow
  // even after a provable assignment. `~` and `/` inside a group get their usual reasons, and a
  // quoted `{` makes `rm` a mere argument, so the pipeline rule applies instead.
  run_cases({
      {"{ ls; }", unchanged()},
      {"ls && { echo a; }", unchanged()},
      {"{ echo hi; date; } > out.txt", unchanged()},
      {"{ echo a; } 2>/dev/null | cat", unchanged()},
      {"{ { ls; }; }", unchanged()},
      {"{ rm -rf build; }", unchanged()},
      // A group holding a hazardous removal is still control flow.
      {"{ rm -rf \"$D/x\"; }", denied(lead("control flow prevents proving one value on every path"))},
      {"D=/srv/ab; { rm -rf \"$D/x\"; }", denied(lead("control flow prevents proving one value on every path"))},
      // What the group runs is judged as any statement is.
      {"{ rm -rf ~; }", denied(lead("a removal operand targets a home-directory root"))},
      {"{ rm -rf /; }", denied(lead("a removal operand is a literal filesystem or drive root"))},
      // A quoted brace is a program name like any other.
      {"'{' rm -rf \"$D/x\"", denied(lead("a removal shares a pipeline with a `$VAR/` path that could not be proven safe"))},
  });
}

// What is assigned inside a compound command may not run on every path, or runs in a
// pipeline's subshell: it proves nothing afterwards.
TEST(RmProof, AssignmentsInsideCompoundCommands) {
  // Shared expectation: in each of the first six rows HOME is assigned only inside a group, a
  // condition, a loop, a `case` or a piped group, so `~` after it stays unprovable.
  const RmVariableResolution unprovable_home = denied(lead("a removal operand expands `~` against an unprovable HOME"));
  run_cases({
      {"{ HOME=/srv/h; }; rm -rf ~", unprovable_home},
      {"false && { :; HOME=/srv/h; }; rm -rf ~", unprovable_home},
      {"{ :; HOME=/srv/h; } | cat; rm -rf ~", unprovable_home},
      {"if false; then :; HOME=/srv/h; fi; rm -rf ~", unprovable_home},
      {"while false; do\nHOME=/srv/h\ndone\nrm -rf ~", unprovable_home},
      {"case x in y) :;; *)\nHOME=/srv/h;; esac; rm -rf ~", unprovable_home},
      // Before and after a compound command, assignments prove as ever.
      {"HOME=/srv/h; if true; then :; fi; rm -rf ~", unchanged()},
      {"if true; then :; fi; HOME=/srv/h; rm -rf ~", unchanged()},
      {"{ ls; }; HOME=/srv/h; rm -rf ~", unchanged()},
  });
}

// `$HOME` alone is the home folder, as `~` is, unless the command proved HOME.
TEST(RmProof, HomeAsWholeOperand) {
  // Shared expectation for operands that are just HOME, braced or not, quoted or not, with
  // trailing slashes, behind `sudo`, as a later operand, under `rmdir`, or after HOME was unset or
  // set dynamically.
  const RmVariableResolution home_root = denied(lead("a removal operand targets a home-directory root"));
  run_cases({
      {"rm -rf \"$HOME\"", home_root},
      {"rm -rf $HOME", home_root},
      {"rm -rf ${HOME}", home_root},
      {"rm -rf \"${HOME}\"", home_root},
      {"rm -rf \"$HOME/\"", home_root},
      {"rm -rf $HOME//", home_root},
      {"sudo rm -rf $HOME", home_root},
      {"rm -f x \"$HOME\"", home_root},
      {"unset HOME; rm -rf \"$HOME\"", home_root},
      {"HOME=$(pwd); rm -rf \"$HOME\"", home_root},
      {"rmdir $HOME", home_root},
      // Any other lone variable is no hazard; nor is a HOME the command proved.
      {"rm -f \"$TMPFILE\"", unchanged()},
      {"rm -rf \"$HOMEDIR\"", unchanged()},
      {"rm -rf \"$HOME.bak\"", unchanged()},
      {"HOME=/srv/h; rm -rf \"$HOME\"", unchanged()},
      {"HOME=/; rm -rf \"$HOME\"", denied(lead("its normalized value is a filesystem root or relative escape"))},
      {"echo \"$HOME\"; ls $HOME | grep rm", unchanged()},
  });
}

// `unlink` counts as a removal under the same rules as `rm`, also through `sudo`, `time`, `xargs`,
// a path and upper case, while "unlinked" is a different word and stays unchanged.
TEST(RmProof, UnlinkIsARemoval) {
  run_cases({
      {"unlink \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"D=/srv/ab; unlink \"$D/x\"", rewritten("D=/srv/ab; unlink \"/srv/ab/x\"")},
      {"D=/srv/ab; sudo unlink \"$D/x\"", rewritten("D=/srv/ab; sudo unlink \"/srv/ab/x\"")},
      {"sudo unlink \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"time /usr/bin/UNLINK \"$D/x\"", denied(lead("a removal operand starts with an unprovable expansion followed by a slash"))},
      {"unlink /usr", denied(lead("a removal operand is a literal filesystem or drive root"))},
      {"echo \"$D/x\" | xargs unlink", denied(lead("a removal shares a pipeline with a `$VAR/` path that could not be proven safe"))},
      {"unlink \"$D/x", denied(lead("the command has malformed quoting or shell structure"))},
      {"bash -c 'unlink $D/x'", denied(lead("a nested or wrapped removal command cannot be proven safely"))},
      {"unlink x", unchanged()},
      {"echo \"$D/x\" | xargs unlinked", unchanged()},
  });
}

// `builtin` and `command` run the builtin named after them, which may assign or evaluate.
TEST(RmProof, BuiltinAndCommandAreSeenThrough) {
  // Shared expectation: each row changes or may change F through a builtin reached via `builtin`
  // or `command`, so F's earlier value no longer proves "$F/x".
  const RmVariableResolution unproven =
      denied(lead("a removal operand starts with an unprovable expansion followed by a slash"));
  run_cases({
      {"F=/srv/ab; builtin read F; rm -rf \"$F/x\"", unproven},
      {"F=/srv/ab; command read F <<< /etc; rm -rf \"$F/x\"", unproven},
      {"F=/srv/ab; builtin printf -v F %s /etc; rm -rf \"$F/x\"", unproven},
      {"F=/srv/ab; command -p mapfile F < list; rm -rf \"$F/x\"", unproven},
      {"F=/srv/ab; builtin -- declare -g G; rm -rf \"$F/x\"", unproven},
      {"F=/srv/ab; builtin unset F; rm -rf \"$F/x\"", unproven},
      {"builtin eval \"rm -rf \\$D/x\"", denied(lead("control flow prevents proving one value on every path"))},
      {"command eval \"rm -rf \\$D/x\"", denied(lead("control flow prevents proving one value on every path"))},
      {"builtin eval \"echo hi\"", unchanged()},
      // Builtins that leave variables alone, and `command -v`, which only looks a name up.
      {"F=/srv/ab; builtin echo F; rm -rf \"$F/x\"", rewritten("F=/srv/ab; builtin echo F; rm -rf \"/srv/ab/x\"")},
      {"F=/srv/ab; command -v read; rm -rf \"$F/x\"", rewritten("F=/srv/ab; command -v read; rm -rf \"/srv/ab/x\"")},
  });
}

// Whether every operand of every removal was proven decides whether a rewrite may run
// without asking.
TEST(RmProof, RemovalOperandsProven) {
  // Each row pairs the resolution kind with whether every operand of every removal was proven. A
  // rewrite still reports false when another removal operand is a bare "$E", a glob, `$1`, `~`
  // without a proven HOME, a substitution, a removal inside a substitution or here-document, or
  // `xargs rm`. Unchanged may go either way.
  const struct {
    const char* command;
    RmVariableResolution::Kind kind;
    bool proven;
  } cases[] = {
      {"D=/srv/ab; rm -rf \"$D/x\"", RmVariableResolution::Rewritten, true},
      {"D=/srv/ab; rm -rf \"$D/x\" \"$D\" /srv/{a,b} 'lit'*", RmVariableResolution::Rewritten, true},
      {"HOME=/srv/h; D=/srv/ab; rm -rf \"$D/x\" ~/y", RmVariableResolution::Rewritten, true},
      {"D=/srv/ab; rm -rf \"$D/x\" \"$E\"", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; rm -rf \"$D/x\" $E*", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; rm -rf \"$D/x\"; rm -f \"$E\"", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; rm -rf \"$D/x\" ~/y", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; rm -rf \"$D/x\" $1", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; rm -rf \"$D/x\" \"$(pwd)\"", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; X=$(rm -f \"$E\"); rm -rf \"$D/x\"", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; rm -rf \"$D/x\" <<EOF\n$(rm -f \"$E\")\nEOF", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; rm -rf \"$D/x\"; ls | xargs rm", RmVariableResolution::Rewritten, false},
      {"D=/srv/ab; E=/srv/cd; rm -rf \"$D/x\"; unlink \"$E\"", RmVariableResolution::Rewritten, true},
      {"rm -rf build", RmVariableResolution::Unchanged, true},
      {"rm -rf \"$X\"", RmVariableResolution::Unchanged, false},
      {"rm -rf \"$D/x\"", RmVariableResolution::Denied, false},
  };
  // Besides the flag, the proof's resolution must equal what the plain resolver returns, so both
  // entry points cannot drift apart.
  for (const auto& c : cases) {
    const block_bad_cmd_rm_vars::RmVariableProof got =
        block_bad_cmd_rm_vars::prove_posix_rm_variable_expansions_at_depth(c.command, 0);
    EXPECT_EQ(got.resolution.kind, c.kind) << c.command << "\n got: " << got.resolution.text;
    EXPECT_EQ(got.removal_operands_proven, c.proven) << c.command;
    EXPECT_EQ(got.resolution, resolve_posix_rm_variable_expansions_at_depth(c.command, 0)) << c.command;
  }
}

// The proof hands back the statements it cut the command into, the same as cutting the
// masked command again; from a here-document scan made before, it answers as it does alone.
// A command it leaves unchanged at a glance is not cut, and its proof is "unchanged".
TEST(RmProof, StatementsCutOnTheWay) {
  // Inputs span the fast path, plain statements, background and `&&`, quoting inside a pipeline,
  // malformed quoting and parentheses, comments, here-documents with `;` and removals in their
  // bodies, and the empty command.
  const std::vector<std::string> commands = {
      "rm -rf build",
      "ls a; ls b",
      "D=/srv/ab; rm -rf \"$D/x\"; ls | xargs rm",
      "rm -rf \"$D/x\"",
      "D=/srv/ab && rm -rf \"$D/x\" & wait",
      "echo 'a; b' | rm -f \"$E\"",
      "rm -rf \"$D/x",
      "rm -rf $(echo (",
      "# rm -rf $D/x; here\nrm -rf build",
      "D=/srv/ab; cat <<EOF; rm -rf \"$D/x\"\n$D; rm -rf /\nEOF\nrm -rf \"$D/y\"",
      "cat <<'EOF' | sh\nrm -rf \"$X\"/*\nEOF",
      "echo hi; echo $(ls)",
      "ls /tmp",
      "",
  };
  for (const std::string& command : commands) {
    // Here-document bodies are masked without moving any byte, so spans cut from the masked text
    // are offsets into the original command.
    const std::string masked = block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(command);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // When the splitter yields nothing, as for malformed input, the expected spans stay empty, and
    // the proof's cut must then be empty too.
    if (const auto statements = block_bad_cmd_rm_vars::split_statements(masked)) {
      // Spans are half-open byte ranges: start, and start plus the statement's length.
      for (const auto& st : *statements) spans.emplace_back(st.start, st.start + st.text.size());
    }
    // The proof runs once with this precomputed scan and once with nullptr, when it scans by
    // itself; both must match the proof made without any cut.
    const block_bad_cmd_shell::HeredocScan scan = block_bad_cmd_shell::scan_heredocs(command);
    const block_bad_cmd_shell::HeredocScan* const given[] = {&scan, nullptr};
    for (const block_bad_cmd_shell::HeredocScan* heredocs : given) {
      // The cut is an out-parameter: `made` tells whether the proof split the command, and `spans`
      // receives the statement ranges.
      block_bad_cmd_rm_vars::StatementCut cut;
      cut.spans.emplace_back(1, 2);  // whatever it held before is replaced
      const auto proof = block_bad_cmd_rm_vars::prove_posix_rm_variable_expansions_at_depth(command, 0, heredocs, cut);
      const auto alone = block_bad_cmd_rm_vars::prove_posix_rm_variable_expansions_at_depth(command, 0);
      EXPECT_EQ(proof.resolution, alone.resolution) << command;
      EXPECT_EQ(proof.removal_operands_proven, alone.removal_operands_proven) << command;
      // The prefilter decides the branch: when it says unchanged at once, the proof must not cut,
      // must clear the seeded span and must answer Unchanged; otherwise its spans must equal the
      // splitter's.
      const bool at_once = block_bad_cmd_rm_vars::proof_leaves_unchanged_at_once(command);
      EXPECT_EQ(cut.made, !at_once) << command;
      if (at_once) {
        EXPECT_EQ(proof.resolution.kind, RmVariableResolution::Unchanged) << command;
        EXPECT_TRUE(cut.spans.empty()) << command;
      } else {
        EXPECT_EQ(cut.spans, spans) << command;
      }
    }
  }
}

// A text left unchanged at a glance is one the proof leaves unchanged.
TEST(RmProof, UnchangedAtOnce) {
  // Per these rows, the letters r and m even when apart ("r; m", "rrrr ... mmm"), `unlink`, `/`,
  // `~`, `{`, `$` before a name, and `$'` each prevent the fast answer, while a lone `$` or `$(`
  // does not. The long rows place the ingredient at different offsets.
  const struct {
    const char* text;
    bool at_once;
  } cases[] = {
      {"ls a; ls b", true},
      {"echo $(ls)", true},
      {"echo $", true},
      {"ls\nls | cat &\n", true},
      {"rm x", false},
      {"RM x", false},
      {"unlink x", false},
      {"ls /tmp", false},
      {"ls ~", false},
      {"echo {a,b}", false},
      {"echo $HOME", false},
      {"echo $'x'", false},
      {"r; m", false},
      {"", true},
      // Past the first eight bytes, in the middle of a block and in the tail after the blocks.
      {"echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
      {"echo aaaaaaaaaaaaaaaaaaaaaaaa/aaaaaaa", false},
      {"echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaa ~", false},
      {"echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa $", true},
      {"echo aaaa$(ls) aaaaaaaaa rrrr aaaaaaa mmm", false},
      {"echo aaaa$(ls) aaaaaaaaa rrrr aaaaaaa", true},
  };
  // Only one direction is checked: a true prefilter answer must mean Unchanged, while false
  // promises nothing about the resolution.
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_rm_vars::proof_leaves_unchanged_at_once(c.text), c.at_once) << c.text;
    if (c.at_once) {
      EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(c.text, 0).kind, RmVariableResolution::Unchanged)
          << c.text;
    }
  }
}

// Twelve nested substitutions exceed the depth limit, yet a removal at the bottom is still
// reported with the substitution reason, and twelve harmless levels stay unchanged.
TEST(RmProof, SubstitutionDepth) {
  std::string nested = "rm -rf \"$D/x\"";
  // Each pass wraps the previous text, e.g. after one pass it is `echo $(rm -rf "$D/x")`.
  for (int i = 0; i < 12; ++i) nested = "echo $(" + nested + ")";
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(nested, 0).text,
            lead("the removal appears inside a command or process substitution"));
  std::string harmless = "echo hi";
  for (int i = 0; i < 12; ++i) harmless = "echo $(" + harmless + ")";
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(harmless, 0).kind, RmVariableResolution::Unchanged);
  // Beyond the depth limit a body is only tested.
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth("rm -rf \"$D/x\"", 8).text,
            lead("a removal operand starts with an unprovable expansion followed by a slash"));
  // Starting at depth 8, a plain body is judged as usual, but a substitution would open a deeper
  // level. With a hazard inside it is refused as over the limit, and with a literal operand it
  // stays unchanged.
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth("echo $(rm -rf $D/x)", 8).text,
            lead("nested shell structure exceeded the static analysis depth limit"));
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth("echo $(rm -rf x)", 8).kind, RmVariableResolution::Unchanged);
}

// A refusal needs the letters of "rm" or a path hazard (`/`, `~`, `{`, an expansion, a
// `$'…'` string); a pipeline refusal needs the hazard. Each pair differs in one such
// ingredient, alone and nested in substitutions, where a refused body refuses the whole.
TEST(RmProof, RefusalsNeedRemovalLettersOrPathHazards) {
  // The pipeline message shared by most rows below.
  const std::string pipeline = lead("a removal shares a pipeline with a `$VAR/` path that could not be proven safe");
  // Each pair differs in one ingredient: `/`, `~` or `{` against `.`, a known variable against an
  // unknown one, `$'..'` against `$'ab'`, and removal letters against near misses such as `r` or
  // `unlnk`.
  const std::vector<Case> cases = {
      {"$(x) | ls /", denied(pipeline)},
      {"$(x) | ls .", unchanged()},
      {"$(x) | ls ~", denied(pipeline)},
      {"$(x) | ls {", denied(pipeline)},
      {"X=..; $(x) $X", denied(pipeline)},
      {"X=..; $(x) ${X}", denied(pipeline)},
      {"X=..; $(x) $\\\nX", denied(pipeline)},
      {"X=..; $(x) $Y", unchanged()},
      {"$(x) $'..'", denied(pipeline)},
      {"$(x) $'ab'", unchanged()},
      {"find . -exec unlink {} \\; | ls /", denied(pipeline)},
      {"find . -exec unlink \\; | ls .", unchanged()},
      {"if rm; then eval $(x); fi", denied(lead("control flow prevents proving one value on every path"))},
      {"if RM; then eval $(x); fi", denied(lead("control flow prevents proving one value on every path"))},
      {"if r; then eval $(x); fi", unchanged()},
      {"if unlink; then eval $(x); fi", denied(lead("control flow prevents proving one value on every path"))},
      {"if UnLink; then eval $(x); fi", denied(lead("control flow prevents proving one value on every path"))},
      {"if unlnk; then eval $(x); fi", unchanged()},
      {"env -S \"r''m x\"", denied(lead("a nested or wrapped removal command cannot be proven safely"))},
      {"env -S \"r''n x\"", unchanged()},
  };
  run_cases(cases);
  // Wraps each case three substitutions deep. Any refusal becomes the substitution reason and
  // Unchanged stays Unchanged, e.g. `$(x) | ls .` becomes `echo $(echo $(echo $($(x) | ls .)))`.
  std::vector<Case> nested;
  for (const Case& c : cases) {
    std::string command = c.command;
    for (int i = 0; i < 3; ++i) command = "echo $(" + command + ")";
    nested.push_back({command, c.expected.kind == RmVariableResolution::Unchanged
                                   ? unchanged()
                                   : denied(lead("the removal appears inside a command or process substitution"))});
  }
  run_cases(nested);
}

// A pipeline is judged with the table the whole command leaves: a statement's program
// word or operand read through a variable counts as what the last value makes it (and a
// pipe forgets what came before it), while statements that expand nothing are judged alike
// wherever they stand.
TEST(RmProof, PipelinesReadTheLastTable) {
  // Same pipeline message as above, used for every refusal in this table.
  const std::string pipeline = lead("a removal shares a pipeline with a `$VAR/` path that could not be proven safe");
  // As these rows fix it, an assignment after the pipeline decides what `$P` or `$X` is, while one
  // before it does not. `~` is unprovable unless HOME is set later. Besides `rm`, `perl ...
  // rmtree`, `python3 ... shutil.removedirs` and `rsync --delete-after` count as removals, but
  // `python4` and `--deleted` do not.
  const std::vector<Case> cases = {
      {"$P x | echo \"$D/a\"", denied(pipeline)},
      {"$P x | echo \"$D/a\"; P=rm", denied(pipeline)},
      {"$P x | echo \"$D/a\"; P=ls", unchanged()},
      {"P=ls; $P x | echo \"$D/a\"", denied(pipeline)},
      {"{ $P x; } | echo \"$D/a\"; P=ls", unchanged()},
      {"xargs rm | ls $X; X=/", denied(pipeline)},
      {"xargs rm | ls $X; X=/srv/app", unchanged()},
      {"X=/; xargs rm | ls $X", unchanged()},
      {"xargs rm | ls ~", denied(pipeline)},
      {"xargs rm | ls ~; HOME=/srv/h", unchanged()},
      {"HOME=/srv/h; xargs rm | ls ~", denied(pipeline)},
      {"xargs rm | ls /", denied(pipeline)},
      {"xargs rm | ls /srv/app", unchanged()},
      {"xargs R''M | cat \"$D/x\"", denied(pipeline)},
      {"perl -e rmtree | ls /", denied(pipeline)},
      {"python3 -c 'shutil.removedirs(x)' | ls /", denied(pipeline)},
      {"python4 -c 'shutil.removedirs(x)' | ls /", unchanged()},
      {"rsync --delete-after a b | ls /", denied(pipeline)},
      {"rsync --deleted a b | ls /", unchanged()},
  };
  run_cases(cases);
}

// Each appended statement adds 15 bytes to the input, 600,000 in all, and 27 to the expected
// output; every one must be spliced in order.
TEST(RmProof, LargeCommands) {
  // About 1 MiB of proven removals: every one is spliced, in order.
  std::string command = "D=/srv/app/build";
  std::string expected = command;
  for (int i = 0; i < 40000; ++i) {
    command += "; rm -rf \"$D/x\"";
    expected += "; rm -rf \"/srv/app/build/x\"";
  }
  const auto got = resolve_posix_rm_variable_expansions_at_depth(command, 0);
  // ASSERT stops the test on a wrong kind before comparing two texts of about a million bytes.
  ASSERT_EQ(got.kind, RmVariableResolution::Rewritten);
  EXPECT_EQ(got.text, expected);
}

// Pathological shapes of about 1 MiB finish and answer sensibly.
TEST(RmProof, LargeUnbalancedParentheses) {
  // 1 << 20 is 1,048,576 unmatched parentheses with no removal letters or hazards, so the answer
  // must be Unchanged.
  const std::string opens(1 << 20, '(');
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(opens, 0).kind, RmVariableResolution::Unchanged);
}

TEST(RmProof, LargeNestedSubstitutions) {
  std::string subs;
  // 200,000 unclosed `$(` openers, 400,000 bytes, before a hazardous removal; only Denied is
  // required, not a particular reason.
  for (int i = 0; i < 200000; ++i) subs += "$(";
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(subs + " rm -rf $D/", 0).kind, RmVariableResolution::Denied);
}

TEST(RmProof, LargeHeredocOperators) {
  std::string heredocs;
  // 100,000 here-document operators of eight bytes each with no bodies or removals must finish and
  // stay unchanged.
  for (int i = 0; i < 100000; ++i) heredocs += "cat <<E\n";
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(heredocs, 0).kind, RmVariableResolution::Unchanged);
}

TEST(RmProof, LargePipelines) {
  std::string pipes = "D=/srv/ab";
  // A single pipeline of 100,000 assignment stages with no removal; the subshell assignments prove
  // nothing, and the answer is Unchanged.
  for (int i = 0; i < 100000; ++i) pipes += "|A" + std::to_string(i) + "=/x/y";
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(pipes, 0).kind, RmVariableResolution::Unchanged);
}

TEST(RmProof, LargeWrapperOptions) {
  std::string command = "env";
  // 200,000 `env -u rm` options around a bare `rm` with no operands; skipping all of them must
  // finish, and nothing needs proof.
  for (int i = 0; i < 100000; ++i) command += " -u rm";
  command += " rm";
  for (int i = 0; i < 100000; ++i) command += " -u rm";
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(command, 0).kind, RmVariableResolution::Unchanged);
}

TEST(RmProof, LargeBraceOperand) {
  std::string braces = "rm -rf ";
  // 50,000 `{a,b}` groups would expand to 2^50000 words, so the operand cannot be checked word by
  // word and is refused with the brace-root reason.
  for (int i = 0; i < 50000; ++i) braces += "{a,b}";
  // Too large to expand: refused rather than guessed.
  EXPECT_EQ(resolve_posix_rm_variable_expansions_at_depth(braces, 0).text,
            lead("a removal operand uses brace expansion that can produce a filesystem root"));
}

}  // namespace
