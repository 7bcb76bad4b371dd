#include "block_bad_cmd/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "block_bad_cmd_shell/shell_reading.hpp"

namespace {

using block_bad_cmd::ShellDialect;

const std::vector<repo_vrel_config::BadCommandRule> kNoCommands;
const std::vector<repo_vrel_config::BadPipelineRule> kNoPipelines;

block_bad_cmd::CommandEvaluation evaluate(std::string_view command, ShellDialect dialect = ShellDialect::Posix,
                                          bool gated = true) {
  const block_bad_cmd::EvaluationContext context{std::string("/tmp"), std::nullopt, kNoCommands, kNoPipelines};
  return block_bad_cmd::evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(command, context, dialect,
                                                                                        gated);
}

bool logged(const block_bad_cmd::CommandEvaluation& e, std::string_view line) {
  return std::find(e.logs.begin(), e.logs.end(), line) != e.logs.end();
}

std::string truncation_message(std::string_view quoted_target) {
  return "Blocked unsafe truncating write: the target " + std::string(quoted_target) +
         " begins with a path variable that could not be proven to contain one nonempty literal path, so this "
         "write could truncate or clobber a file under a filesystem root. Retry using a validated literal path "
         "directly.";
}

TEST(DriverTruncatingWrites, PathVariableTargets) {
  const struct {
    const char* command;
    std::optional<std::string> denial;
  } cases[] = {
      {R"(echo hi > "$OUT/log")", truncation_message(R"("\"$OUT/log\"")")},
      {R"(echo hi >| $OUT/log)", truncation_message(R"("$OUT/log")")},
      {R"(echo hi >> "$OUT/log")", std::nullopt},
      {R"(cmd >&2)", std::nullopt},
      {R"(cmd 2>&1)", std::nullopt},
      {R"(cmd >&3-)", std::nullopt},
      {R"(cmd >&-)", std::nullopt},
      {R"(cat > /tmp/x)", std::nullopt},
      {R"(cmd >& "$OUT/all.log")", truncation_message(R"("\"$OUT/all.log\"")")},
      {R"(cmd &> "$OUT/all.log")", truncation_message(R"("\"$OUT/all.log\"")")},
      {R"(truncate -s 0 "$F/x")", truncation_message(R"("$F/x")")},
      {R"(truncate -s 0 --reference "$F/x" y)", std::nullopt},
      {R"(dd if=a of=$D/b)", truncation_message(R"("$D/b")")},
      {R"(dd if=$D/a of=b)", std::nullopt},
      {R"(echo '> $OUT/x')", std::nullopt},
      {R"(OUT=/srv/app/logs; echo hi > "$OUT/log")", std::nullopt},
      {R"(OUT=/srv/app/logs && echo hi > "${OUT}/log")", std::nullopt},
      {R"(OUT=/srv/app; unset OUT; echo x > "$OUT/f")", truncation_message(R"("\"$OUT/f\"")")},
      {R"(false && OUT=/srv/app; echo x > "$OUT/f")", truncation_message(R"("\"$OUT/f\"")")},
      {R"(OUT=/srv/app & echo x > "$OUT/f")", truncation_message(R"("\"$OUT/f\"")")},
      // The probe reads the text the removal proof reads: comments, here-document bodies
      // and `$'…'` strings cannot hide a write or unbalance the quoting.
      {"# don't\n: > \"$F/x\"", truncation_message(R"("\"$F/x\"")")},
      {"F=/srv/app\n# don't\n: > \"$F/x\"", std::nullopt},
      {R"(echo $'it\'s' > "$F/x")", truncation_message(R"("\"$F/x\"")")},
      {"cat <<'EOF'\n: > \"$F/x\"\nEOF", std::nullopt},
      {R"(F=/srv/app; cat <&3 > "$F/x")", std::nullopt},
      // Writes the shell runs in substitutions (inside double quotes too) and subshells,
      // after what ran before them.
      {R"w(echo "$(: > "$F/x")")w", truncation_message(R"("\"$F/x\"")")},
      {R"w(F=/srv/app; echo "$(: > "$F/x")")w", std::nullopt},
      {R"w(F=/srv/app; x=$(cd /srv; : > "$F/x"))w", std::nullopt},
      {R"w(F=/srv/app; x=$(F=; : > "$F/x"))w", truncation_message(R"("\"$F/x\"")")},
      {R"(echo `: > $F/x`)", truncation_message(R"("$F/x")")},
      {R"(diff <(: > $F/x) y)", truncation_message(R"("$F/x")")},
      {R"w(F=/srv/app; (cd /srv; dd of="$F/x"))w", std::nullopt},
      {R"w((cd /srv; dd of="$F/x"))w", truncation_message(R"("$F/x")")},
      {R"w(echo '$(: > "$F/x")')w", std::nullopt},
      // Behind the wrappers the toolkit sees through.
      {R"(sudo dd of="$F/x")", truncation_message(R"("$F/x")")},
      {R"(nice truncate -s0 "$F/x")", truncation_message(R"("$F/x")")},
      {R"(timeout 9 env A=1 truncate -s 0 "$F/x")", truncation_message(R"("$F/x")")},
      {R"(F=/srv/app; sudo dd of="$F/x")", std::nullopt},
      {R"(if true; then dd of="$F/x"; fi)", truncation_message(R"("$F/x")")},
      // In `-c` scripts and the scripts nested in them, also of shells behind wrappers.
      {R"(bash -c ': > "$F/x"')", truncation_message(R"("\"$F/x\"")")},
      {R"(sudo -u me bash -lc 'echo x > $F/x')", truncation_message(R"("$F/x")")},
      {R"(bash -c "bash -c ': > \"\$F/x\"'")", truncation_message(R"("\"$F/x\"")")},
      {R"(bash -c 'F=/srv/app; : > "$F/x"')", std::nullopt},
      {R"(F=/srv/app; bash -c ': > "$F/x"')", truncation_message(R"("\"$F/x\"")")},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial, c.denial) << c.command;
    EXPECT_EQ(logged(e, "rm_variable_resolution=truncation_denied"), c.denial.has_value()) << c.command;
  }
}

// Where the statement walk finds a write: inside double quotes a substitution reads its
// text with quotes of its own (a `)` quoted there ends nothing), backticks and process
// substitutions run their text, arithmetic runs none, and a quote is read by the byte
// before it (`$'` opens an ANSI-C string even where the `$` is escaped).
TEST(DriverTruncatingWrites, TargetsInQuotesAndNestedTexts) {
  const struct {
    const char* command;
    std::optional<std::string> denial;
  } cases[] = {
      {R"w(echo "$( echo ")" > "$F/x" )")w", truncation_message(R"("\"$F/x\"")")},
      {R"w(echo "$(echo "$(: > "$F/x")")")w", truncation_message(R"("\"$F/x\"")")},
      {R"w(echo "a)" > "$F/x")w", truncation_message(R"("\"$F/x\"")")},
      {R"w(echo "`: > $F/x`")w", truncation_message(R"("$F/x")")},
      {R"w(tee >(: > "$F/x"))w", truncation_message(R"("\"$F/x\"")")},
      {R"w(echo $( (: > "$F/x") ))w", truncation_message(R"("\"$F/x\"")")},
      {R"w(echo $(( x > $F )))w", std::nullopt},
      {R"w((( x > $F )))w", std::nullopt},
      {R"w(echo \( > "$F/x")w", truncation_message(R"("\"$F/x\"")")},
      {R"w(echo '"$(' > "$F/x")w", truncation_message(R"("\"$F/x\"")")},
      {R"w(echo \$'\'' > "$F/x"')w", truncation_message(R"("\"$F/x\"'")")},
      {R"w(F=/srv/app; echo "$( echo ")" > "$F/x" )")w", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial, c.denial) << c.command;
  }
}

std::string repeated(std::string_view head, std::string_view unit, std::size_t times) {
  std::string out(head);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Each write and each expanded here-document statement is proven with everything before it,
// so the proof text grows with their number times the command's length. A hundred of
// them in a modest command are proven as usual; past the bounded total the command is
// refused instead of being proven for minutes.
TEST(DriverProbeBudget, ManyProbesAreRefusedAfterABoundedAmountOfWork) {
  const auto few_writes = evaluate(repeated("D=/srv/app; ", "echo x > \"$D/f\"; ", 100));
  EXPECT_FALSE(few_writes.denial);
  EXPECT_TRUE(logged(few_writes, "rm_variable_resolution=unchanged"));

  const auto many_writes = evaluate(repeated("D=/srv/app; ", "echo x > \"$D/f\"; ", 20'000));
  EXPECT_EQ(many_writes.denial, truncation_message(R"("\"$D/f\"")"));
  EXPECT_TRUE(logged(many_writes, "rm_variable_resolution=truncation_denied"));

  const auto few_bodies = evaluate(repeated("D=/srv/app; ", "bash <<E\necho $D\nE\n", 100));
  EXPECT_FALSE(few_bodies.denial);

  const auto many_bodies = evaluate(repeated("D=/srv/app; ", "bash <<E\necho $D\nE\n", 20'000));
  EXPECT_EQ(many_bodies.denial,
            "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. the "
            "command needs more static analysis than the limit allows to prove its here-document bodies. Retry using "
            "the validated literal path directly.");
  EXPECT_TRUE(logged(many_bodies, "rm_variable_resolution=heredoc_body_denied"));
}

// A pipeline is read once for whether it feeds a shell, however many here-strings it
// holds; expanded ones are proven after all that runs before them, within the budget.
TEST(DriverProbeBudget, ManyHereStringsInOnePipeline) {
  const auto e = evaluate(repeated("", "cat <<< \"$X\" | ", 30'000) + "bash");
  EXPECT_EQ(e.denial,
            "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. the "
            "command needs more static analysis than the limit allows to prove its here-strings. Retry using the "
            "validated literal path directly.");
  EXPECT_TRUE(logged(e, "rm_variable_resolution=here_string_denied"));
  EXPECT_FALSE(evaluate(repeated("", "cat <<< \"$X\" | ", 30'000) + "wc").denial);
}

// A script run by a shell of its own and met again is judged again, however it is judged:
// refused when it was, and taking its share of the probe budget each time, so that past the
// bounded total the repeats are refused as if each had been probed anew.
TEST(DriverProbeBudget, RepeatedScriptsOfTheirOwnShells) {
  // About 88 KiB of probes for the script's writes: a dozen fit in the budget.
  const std::string script = repeated("D=/srv/app; ", "echo x > \"$D/f\"; ", 100);
  const std::string c_script = "bash -c '" + script + "'; ";
  const std::string here_string = "bash <<< '" + script + "'; ";
  const std::string nested = "bash -c \"bash -c '" + script + "'\"; ";
  const struct {
    std::string command;
    const char* log;  // the denial's log line, or null when the command passes
  } cases[] = {
      {repeated("", c_script, 6), nullptr},
      {repeated("", c_script, 14), "rm_variable_resolution=truncation_denied"},
      {repeated("", here_string, 6), nullptr},
      {repeated("", here_string, 14), "rm_variable_resolution=truncation_denied"},
      {repeated("", c_script + here_string, 3), nullptr},
      {repeated("", c_script + here_string, 7), "rm_variable_resolution=truncation_denied"},
      {repeated("", c_script + nested, 3), nullptr},
      {repeated("", c_script + nested, 7), "rm_variable_resolution=truncation_denied"},
      {repeated("", "bash -c ': > \"$F/x\"'; ", 3), "rm_variable_resolution=truncation_denied"},
      {repeated("", "bash -c 'ls'; ", 3) + "bash <<< 'ls'; bash <<< ': > \"$F/x\"'",
       "rm_variable_resolution=truncation_denied"},
      {repeated("", "bash -c 'ls'; ", 3) + "bash -c \"bash -c 'ls'\"; bash -c ': > \"$F/x\"'",
       "rm_variable_resolution=truncation_denied"},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial.has_value(), c.log != nullptr) << c.command.substr(0, 80) << "\n" << e.denial.value_or("");
    if (c.log != nullptr) {
      EXPECT_TRUE(logged(e, c.log)) << c.command.substr(0, 80) << "\n" << testing::PrintToString(e.logs);
    }
  }
  EXPECT_EQ(evaluate(repeated("", c_script, 14)).denial, truncation_message(R"("\"$D/f\"")"));
}

// `-c` scripts the statement splitter's reading does not find (behind a leading redirection,
// in a case item, a function body or a continued line) are judged from the shell's reading,
// also where they repeat one the probes judged.
TEST(DriverShellReading, ScriptsOnlyTheShellFinds) {
  const struct {
    const char* command;
    bool denied;
  } cases[] = {
      {">/dev/null bash -c 'rm -rf ~'", true},
      {"bash -c 'ls'; >/dev/null bash -c 'rm -rf ~'", true},
      {"bash -c 'rm -rf build'; >/dev/null bash -c 'rm -rf build'", false},
      {"case x in x) bash -c 'rm -rf ~';; esac", true},
      {"f() { bash -c 'rm -rf ~'; }", true},
      {"ba\\\nsh -c 'rm -rf ~'", true},
      {"sudo -u me >/dev/null bash -c 'rm -rf ~'", true},
      {"env >/dev/null bash -c 'rm -rf ~'", true},
      {"find . -exec sh -c 'rm -rf ~' \\; >/dev/null", true},
      {">/dev/null bash -c 'rm -rf build'", false},
      {">/dev/null bash 'rm -rf ~'", false},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial.has_value(), c.denied) << c.command << "\n" << e.denial.value_or("");
  }
}

// A program named by a long word (a long path) is known by the name at its end, whatever
// the word's length; a long name is no program the shell's reading looks for.
TEST(DriverShellReading, ProgramsNamedByLongWords) {
  const struct {
    const char* command;
    bool denied;
  } cases[] = {
      {"/opt/tools/a/very/long/folder/bin/bash <<'EOF'\nrm -rf ~\nEOF\n", true},
      {">/dev/null /usr/local/long/folder/bin/bash -c 'rm -rf ~'", true},
      {">/dev/null /usr/local/share/bin/bash.exe -c 'rm -rf ~'", true},
      {">/dev/null /usr/local/long/folder/bin/sudo -u me >/dev/null bash -c 'rm -rf ~'", true},
      {"x=$(/usr/local/long/folder/bin/rm -rf $X/a)", true},
      {"x=$(/usr/local/long/folder/bin/cat a)", false},
      {">/dev/null /opt/bin/bash-with-a-long-name -c 'rm -rf ~'", false},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial.has_value(), c.denied) << c.command << "\n" << e.denial.value_or("");
  }
}

// Here-documents opened on one long line share the lookup of that line.
TEST(DriverHeredocs, ManyBodiesOpenedOnOneLine) {
  const std::string command = repeated("", "bash <<E ", 5'000) + "\n" + repeated("", "E\n", 4'999) + "rm -rf $X/a\nE\n";
  const auto e = evaluate(command);
  ASSERT_TRUE(e.denial);
  EXPECT_TRUE(logged(e, "rm_variable_resolution=heredoc_body_denied"));
}

// An empty body the outer shell expands runs nothing, but what ran before it is still proven
// and the proof still draws on the probe budget: it is judged as a blank body is, also where
// what ran before it is refused and where the budget runs out.
TEST(DriverHeredocs, EmptyExpandedBodiesAreJudgedLikeBlankOnes) {
  const std::string expanded_body = "bash <<E\necho $D\nE\n";
  const struct {
    std::string head;
    std::string unit;  // with `@` where the body goes
    std::size_t times;
    std::string tail;
  } cases[] = {
      {"", "bash <<E\n@E\n", 3, ""},
      {"D=/srv/app; ", "bash <<E\n@E\n", 3, expanded_body},
      {"rm -rf $D/; ", "bash <<E\n@E\n", 2, ""},
      {"echo x > $D/f; ", "bash <<E\n@E\n", 1, ""},
      {"cat <<E | bash\n@E\n", "x=1; bash <<E\n@E\n", 2, ""},
      {"bash <<'F'\n", "bash <<E\n@E\n", 2, "F\n"},
      {"D=/srv/app; bash <<F\n", "rm -rf $D/a; bash <<E\n@E\n", 2, "F\n"},
      // Many bodies after a long head: the budget runs out before the last body.
      {repeated("", "D=/srv/app; ", 3'000), "bash <<E\n@E\n", 40, expanded_body},
      {repeated("", "D=/srv/app; ", 3'000), "bash <<E\n@E\n", 20, expanded_body},
      {repeated("", "D=/srv/app; ", 300), "bash <<E\n@E\nD=/x; ", 300, expanded_body},
  };
  const auto with_body = [](const std::string& text, std::string_view body) {
    std::string out;
    for (const char c : text) {
      if (c == '@') {
        out += body;
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const auto& c : cases) {
    const std::string command = c.head + repeated("", c.unit, c.times) + c.tail;
    const auto empty = evaluate(with_body(command, ""));
    const auto blank = evaluate(with_body(command, " \n"));
    const std::string shown = command.substr(0, 60);
    EXPECT_EQ(empty.denial, blank.denial) << shown;
    EXPECT_EQ(empty.logs, blank.logs) << shown;
    EXPECT_EQ(empty.stderr_notes, blank.stderr_notes) << shown;
    EXPECT_EQ(empty.rewrite, blank.rewrite) << shown;
  }
}

TEST(DriverHeredocs, BodiesFedToInterpreters) {
  const struct {
    const char* command;
    bool denied;
  } cases[] = {
      {"bash <<EOF\nrm -rf $X/*\nEOF", true},
      {"bash <<-EOF\nrm -rf $X/*\n\tEOF", true},
      {"cat <<EOF\nrm -rf $X/*\nEOF", false},
      {"cat <<'EOF' | sh\nrm -rf \"$X\"/*\nEOF", true},
      {"busybox sh <<'EOF'\nrm -rf \"$X\"/*\nEOF", true},
      {"python3 <<'EOF'\nimport os\nEOF", false},
      // The outer shell expands an unquoted body: only what ran before it proves a name.
      {"bash <<EOF\nX=/srv/app\nrm -rf $X/cache\nEOF", true},
      {"X=/srv/app\nbash <<EOF\nrm -rf $X/cache\nEOF", false},
      {"X=/srv/app; bash <<EOF\nrm -rf $X/cache\nEOF", false},
      {"bash <<'EOF'\nX=/srv/app\nrm -rf \"$X/cache\"\nEOF", false},
      // Substitutions in an unquoted body run in the outer shell.
      {"cat <<EOF\n$(rm -rf ~)\nEOF", true},
      {"cat <<'EOF'\n$(rm -rf ~)\nEOF", false},
      {"cat <<\\EOF\n$(rm -rf ~)\nEOF", false},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial.has_value(), c.denied) << c.command;
    if (c.denied) {
      EXPECT_TRUE(logged(e, "rm_variable_resolution=heredoc_body_denied")) << c.command;
    }
  }
}

// Here-document bodies and here-strings fed to a shell behind the wrappers the toolkit
// sees through are judged like those fed to it directly; their writes are probed too.
TEST(DriverHeredocs, ScriptsFedThroughWrappersAndHereStrings) {
  const struct {
    const char* command;
    const char* log;  // the denial's log line, or null when the command passes
  } cases[] = {
      {"sudo bash <<'EOF'\nrm -rf ~\nEOF", "rm_variable_resolution=heredoc_body_denied"},
      {"timeout 9 bash <<'EOF'\nrm -rf ~\nEOF", "rm_variable_resolution=heredoc_body_denied"},
      {"env A=1 nice -n 5 time command exec bash <<'EOF'\nrm -rf ~\nEOF", "rm_variable_resolution=heredoc_body_denied"},
      {"(bash <<'EOF'\nrm -rf ~\nEOF\n)", "rm_variable_resolution=heredoc_body_denied"},
      {"sudo cat <<'EOF'\nrm -rf ~\nEOF", nullptr},
      {"bash <<'EOF'\n: > \"$F/x\"\nEOF", "rm_variable_resolution=truncation_denied"},
      {"bash <<'EOF'\nF=/srv/app; : > \"$F/x\"\nEOF", nullptr},
      {"bash <<EOF\nF=/srv/app; : > \"$F/x\"\nEOF", "rm_variable_resolution=truncation_denied"},
      {"F=/srv/app; bash <<EOF\n: > \"$F/x\"\nEOF", nullptr},
      {"cat <<EOF\n$(: > \"$F/x\")\nEOF", "rm_variable_resolution=truncation_denied"},
      {"F=/srv/app; cat <<EOF\n$(: > \"$F/x\")\nEOF", nullptr},
      // Here-strings.
      {"bash <<< 'rm -rf ~'", "rm_variable_resolution=here_string_denied"},
      {"sudo bash <<<'rm -rf /usr'", "rm_variable_resolution=here_string_denied"},
      {"bash <<< \"rm -rf ~\"", "rm_variable_resolution=here_string_denied"},
      {"cat <<< 'rm -rf ~' | bash", "rm_variable_resolution=here_string_denied"},
      {"cat <<< 'rm -rf ~'", nullptr},
      {"bash <<< 'rm -rf build'", nullptr},
      {"HOME=/srv/h; bash <<< \"rm -rf $HOME\"", nullptr},
      {"bash <<< 'echo x > \"$F/x\"'", "rm_variable_resolution=truncation_denied"},
      {"bash <<< 'F=/srv/app; echo x > \"$F/x\"'", nullptr},
      {"F=/srv/app; bash <<< \"echo x > $F/x\"", nullptr},
      {"bash <<< \"F=/srv/app; echo x > $F/x\"", "rm_variable_resolution=truncation_denied"},
      {"x=$(bash <<< 'rm -rf ~')", "rm_variable_resolution=here_string_denied"},
      // Scripts the shell's reading changes from the text as written: escapes, quotes
      // around part of the word, tabs stripped; and the second of two bodies on one line.
      {"bash <<< rm\\ -rf\\ ~", "rm_variable_resolution=here_string_denied"},
      {"bash <<< \"rm -rf \"~", "rm_variable_resolution=here_string_denied"},
      {"bash <<-'EOF'\n\trm -rf ~\n\tEOF", "rm_variable_resolution=heredoc_body_denied"},
      {"cat <<'E' <<F | bash\necho a\nE\nrm -rf ~\nF", "rm_variable_resolution=heredoc_body_denied"},
      // `-c` scripts of shells behind wrappers.
      {"sudo bash -c 'rm -rf ~'", "rm_variable_resolution=nested_script_denied"},
      {"nice bash -c 'rm -rf build'", nullptr},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial.has_value(), c.log != nullptr) << c.command << "\n" << e.denial.value_or("");
    if (c.log != nullptr) {
      EXPECT_TRUE(logged(e, c.log)) << c.command;
    }
  }
  EXPECT_EQ(evaluate("bash <<< 'rm -rf ~'").denial,
            "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. a "
            "removal operand targets a home-directory root. Retry using the validated literal path directly.");
}

// A body or here-string Python alone reads is Python: braces, groups and quotes in it are
// its syntax, and it removes only through its removal words, refused with a path variable
// that cannot be proven as the base of a removal. A shell reading it too reads it as a shell.
TEST(DriverHeredocs, BodiesPythonReads) {
  constexpr const char* kBody = "rm_variable_resolution=heredoc_body_denied";
  constexpr const char* kHereString = "rm_variable_resolution=here_string_denied";
  const struct {
    const char* command;
    const char* log;  // the denial's log line, or null when the command passes
  } cases[] = {
      {"python3 <<'PY'\nprint({'a': 1})\nPY", nullptr},
      {"python3 <<'PY'\njson.dumps({'a': 1})\nPY", nullptr},
      {"python3 <<'PY'\nsorted({3, 1, 2})\nPY", nullptr},
      {"python3 <<'PY'\nconfig.update({'b': 2})\nPY", nullptr},
      {"python <<EOF\nprint({'a': 1}, \"$HOME\")\nEOF", nullptr},
      {"cat <<'PY' | python3\nprint({'a': 1})\nPY", nullptr},
      {">/dev/null python3 <<'PY'\nprint({'a': 1})\nPY", nullptr},
      {"python3 <<< 'print({\"a\": 1})'", nullptr},
      {"sudo python3 <<< \"print({'a': $N})\"", nullptr},
      // Removal words with a literal path, or with a path variable the outer shell proved.
      {"python3 <<'PY'\nprint({'a': 1})\nimport shutil; shutil.rmtree('/srv/app/build')\nPY", nullptr},
      {"D=/srv/app; python3 <<PY\nimport shutil; shutil.rmtree('$D/build')\nPY", nullptr},
      // Removal words with a path variable nothing proves.
      {"python3 <<PY\nimport shutil; shutil.rmtree('$D/build')\nPY", kBody},
      {"python3 <<PY\nimport shutil\nshutil.rmtree(\n    \"${D}/build\")\nPY", kBody},
      {"python3 <<'PY'\nimport shutil; shutil.rmtree(\"$D/build\")\nPY", kBody},
      {"D=/srv/app; python3 <<'PY'\nimport shutil; shutil.rmtree(\"$D/build\")\nPY", kBody},
      {"python3 <<PY\nimport os; os.removedirs('$D/a/b')\nPY", kBody},
      {"python3 <<'PY'\nimport os; os.system('rm -rf $D/x')\nPY", kBody},
      {"python3 <<PY\nimport shutil; shutil.rmtree(f'$HOME/{d}')\nPY", kBody},
      {"D=/tmp; python3 <<PY\nimport shutil; shutil.rmtree('$D/x')\nPY", kBody},
      {"cat <<PY | python3\nimport shutil; shutil.rmtree('$D/build')\nPY", kBody},
      {">/dev/null python3 <<'PY'\nimport shutil; shutil.rmtree('$D/build')\nPY", kBody},
      {"python3 <<< \"import shutil; shutil.rmtree('$D/build')\"", kHereString},
      // The outer shell runs the substitutions of a body it expands.
      {"python3 <<PY\nprint('$(rm -rf $D/x)')\nPY", kBody},
      {"python3 <<'PY'\nprint('$(rm -rf $D/x)')\nPY", nullptr},
      // A shell in the same pipeline reads it as a shell.
      {"python3 <<'PY' | bash\nprint({'a': 1})\nPY", kBody},
      {"cat <<'PY' | python3 | sh\nprint({'a': 1})\nPY", kBody},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial.has_value(), c.log != nullptr) << c.command << "\n" << e.denial.value_or("");
    if (c.log != nullptr) {
      EXPECT_TRUE(logged(e, c.log)) << c.command << "\n" << testing::PrintToString(e.logs);
    }
  }
  EXPECT_EQ(evaluate("python3 <<PY\nimport shutil; shutil.rmtree('$D/build')\nPY").denial,
            "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. a "
            "removal operand starts with an unprovable expansion followed by a slash. Retry using the validated "
            "literal path directly.");
}

// An input duplication is a redirection whatever its target: the braced expansion after
// `<&` is no statement of its own. A removal beside it is still proven.
TEST(DriverRemovalProof, InputDuplications) {
  const struct {
    const char* command;
    bool denied;
  } cases[] = {
      {"coproc BC { bc -l; }; echo \"1/3\" >&\"${BC[1]}\"; read <&\"${BC[0]}\" output", false},
      {"cat <&\"${X:-0}\"", false},
      {"exec 3<&\"${fd[0]}\"", false},
      {"read -r line <&${fd[0]}", false},
      {"exec 3<&\"${fd[0]}\"; rm -rf \"${X}/y\"", true},
      {"cat <&\"${X:-0}\" && rm -rf \"${X}/y\"", true},
      {"rm -rf \"${X}/y\" <&\"${fd[0]}\"", true},
      {"cat <&0 | rm -rf \"$X/y\"", true},
      // A `&` before `<` still sends the command to the background.
      {"sleep 1 &<\"${X:-/dev/null}\"", true},
  };
  for (const auto& c : cases) {
    const auto e = evaluate(c.command);
    EXPECT_EQ(e.denial.has_value(), c.denied) << c.command << "\n" << e.denial.value_or("");
  }
}

TEST(DriverRemovalProof, OutcomesAndLogs) {
  auto e = evaluate(R"(D=/srv/app/build; rm -rf "$D/out")");
  EXPECT_EQ(e.rewrite, R"(D=/srv/app/build; rm -rf "/srv/app/build/out")");
  EXPECT_FALSE(e.denial);
  EXPECT_EQ(e.logs.back(), "rm_variable_resolution=rewritten");

  EXPECT_TRUE(e.rewrite_operands_proven);

  e = evaluate(R"(D=/srv/app/build; rm -rf "$D/out" "$E")");
  EXPECT_EQ(e.rewrite, R"(D=/srv/app/build; rm -rf "/srv/app/build/out" "$E")");
  EXPECT_FALSE(e.rewrite_operands_proven);

  e = evaluate("rm -rf build");
  EXPECT_FALSE(e.rewrite);
  EXPECT_FALSE(e.denial);
  EXPECT_EQ(e.logs.back(), "rm_variable_resolution=unchanged");

  e = evaluate(R"(rm -rf "$D/out")");
  EXPECT_TRUE(e.denial);
  EXPECT_EQ(e.logs.back(), "rm_variable_resolution=denied");
}

// A statement met again is judged once when it found nothing: the repeats in front of a
// refused statement change nothing, at any depth, and a statement that records something
// records it every time.
TEST(DriverRepeatedStatements, JudgedAsOften) {
  const struct {
    const char* command;
    const char* alone;  // the statement that decides, on its own
  } cases[] = {
      {"ls a; ls a; ls a; find / -delete", "find / -delete"},
      {"find / -delete; find / -delete", "find / -delete"},
      {"ls a; bash -c 'ls a; ls a; find / -delete'", "bash -c 'find / -delete'"},
      {"ls a; ls a\nls a & find / -delete", "find / -delete"},
      {"echo $(ls a; ls a); echo $(ls a; find / -delete)", "echo $(find / -delete)"},
      {"ls a; { ls a; } > out; ls a; { ls a; } > out; f\\ind / -delete", "f\\ind / -delete"},
      {"ls a; ls a; (ls a; ls a; find / -delete)", "(find / -delete)"},
      {"ls a;ls a;ls a;gh pr checks 1 --watch", "gh pr checks 1 --watch"},
      {"sleep 5; sleep 5; tap gh run watch 1", "tap gh run watch 1"},
      {"sleep 5; while true; sleep 5; do gh pr checks 1; sleep 5; done; while true; do sleep 5; done",
       "while true; do gh pr checks 1; done"},
  };
  for (const auto& c : cases) {
    const auto alone = evaluate(c.alone);
    ASSERT_TRUE(alone.denial) << c.alone;
    for (const bool gated : {true, false}) {
      EXPECT_EQ(evaluate(c.command, ShellDialect::Posix, gated).denial,
                evaluate(c.alone, ShellDialect::Posix, gated).denial)
          << c.command << (gated ? "" : " (not gated)");
    }
  }

  const auto clones =
      evaluate("git clone https://example.invalid/a.git d; ls a; git clone https://example.invalid/a.git d; ls a");
  EXPECT_FALSE(clones.denial);
  ASSERT_EQ(clones.git_path_captures.size(), 2U);
  for (const auto& capture : clones.git_path_captures) {
    EXPECT_EQ(capture.path, "/tmp/d");
    EXPECT_EQ(capture.kind, "git-clone");
  }
}

TEST(DriverRemovalProof, OtherDialectsOfUngatedToolsSkipWholeCommandChecks) {
  const auto e = evaluate(R"(rm -rf "$D/out")", ShellDialect::PowerShell, /*gated=*/false);
  EXPECT_FALSE(e.denial);
  EXPECT_TRUE(e.logs.empty());
}

// A caller's tap on the evaluation's shell reading is handed every command of it, in order,
// and learns whether the reading was made and reached the end; the evaluation is the same
// with the tap as without.
TEST(DriverShellReadingTap, HandedTheWholeReadingWhenOneIsMade) {
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  const auto own_reading = [](std::string_view command, bool& complete) {
    Spans spans;
    complete = block_bad_cmd_shell::for_each_shell_command(command, [&](const block_bad_cmd_shell::ShellCommand& c) {
      spans.emplace_back(c.begin, c.end);
      return true;
    });
    return spans;
  };
  const struct {
    const char* command;
    ShellDialect dialect;
    bool override_requested;
    bool read;  // whether the evaluation reads the command as the shell does
  } cases[] = {
      {"cd sub && ls; (cd /tmp) | cat", ShellDialect::Posix, false, true},
      {"echo $(cd /x; pwd) > out && { cd y; }", ShellDialect::Posix, false, true},
      {"echo 'unterminated", ShellDialect::Posix, false, true},
      {"cd sub && ls", ShellDialect::Posix, true, false},
      {"cd sub; ls", ShellDialect::PowerShell, false, false},
  };
  for (const auto& c : cases) {
    block_bad_cmd::EvaluationContext context{std::string("/tmp"), std::nullopt, kNoCommands, kNoPipelines};
    context.override_request.requested = c.override_requested;
    Spans handed;
    block_bad_cmd::ShellReadingTap tap{.take = [&](const block_bad_cmd_shell::ShellCommand& shell) {
      handed.emplace_back(shell.begin, shell.end);
    }};
    const block_bad_cmd::CommandEvaluation tapped =
        block_bad_cmd::evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(c.command, context, c.dialect,
                                                                                      true, &tap);
    const block_bad_cmd::CommandEvaluation plain =
        block_bad_cmd::evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(c.command, context, c.dialect,
                                                                                      true);
    EXPECT_EQ(tapped.denial, plain.denial) << c.command;
    EXPECT_EQ(tapped.logs, plain.logs) << c.command;
    EXPECT_EQ(tap.read, c.read) << c.command;
    if (!c.read) {
      EXPECT_TRUE(handed.empty()) << c.command;
      EXPECT_FALSE(tap.complete) << c.command;
      continue;
    }
    bool complete = false;
    EXPECT_EQ(handed, own_reading(c.command, complete)) << c.command;
    EXPECT_EQ(tap.complete, complete) << c.command;
  }
}

TEST(RewriteScope, OnlyRemovalsMayBeAllowed) {
  const struct {
    const char* command;
    bool allowed;
  } cases[] = {
      {R"(X=/tmp/a; rm -rf "$X")", true},
      {R"(sudo rm -f "$F")", true},
      {R"(sudo -u me unlink "$F" && rmdir "$D")", true},
      {R"(rm -rf "$X" && make)", false},
      {R"((rm -rf "$X"))", true},
      {"", true},
      {R"(rm -rf "$X" & make)", false},
      {R"(rm -rf "$X" 2>&1)", true},
      {R"(rm -rf "$X" &> /dev/null)", true},
      {R"(command -v rm)", false},
      {R"(env -x rm a)", false},
      {R"(sudo -u)", false},
      {R"(sudo --)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd::rewrite_only_covers_removals(c.command, ShellDialect::Posix), c.allowed) << c.command;
  }
}

}  // namespace
