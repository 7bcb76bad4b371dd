// A small child that misbehaves on purpose, for process and hook tests.
//   test_child sleep SECONDS        sleep, then exit 0
//   test_child ignore-term SECONDS  ignore SIGTERM while sleeping
//   test_child flood BYTES          write BYTES to standard output
//   test_child flood-both BYTES     write BYTES of lines to standard output and to standard
//                                   error, alternating, then exit 0
//   test_child echo-stdin           copy standard input to standard output
//   test_child exit CODE [OUT [ERR]]  print OUT/ERR lines and exit with CODE
//   test_child emit N:TEXT...       write each TEXT verbatim (no line end added) to
//                                   stream N (1 or 2), flushing after each
//   test_child env NAME             print NAME=value, or exit 3 when NAME is unset
//   test_child pwd                  print the working directory
//   test_child self-signal SIGNAL   raise SIGNAL (by number)
//   test_child close-stdin SECONDS  close standard input, then sleep
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>

#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  const double arg = argc > 2 ? std::atof(argv[2]) : 0.0;
  if (mode == "sleep" || mode == "ignore-term") {
    if (mode == "ignore-term") std::signal(SIGTERM, SIG_IGN);
    std::this_thread::sleep_for(std::chrono::duration<double>(arg));
    return 0;
  }
  if (mode == "flood") {
    std::string block(4096, 'x');
    for (long left = static_cast<long>(arg); left > 0; left -= 4096) {
      std::fwrite(block.data(), 1, left < 4096 ? static_cast<std::size_t>(left) : block.size(), stdout);
    }
    return 0;
  }
  if (mode == "flood-both") {
    const std::string line = std::string(99, 'x') + "\n";
    for (long left = static_cast<long>(arg); left > 0; left -= static_cast<long>(line.size())) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return 0;
  }
  if (mode == "echo-stdin") {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
    return 0;
  }
  if (mode == "exit") {
    if (argc > 3) std::printf("%s\n", argv[3]);
    if (argc > 4) std::fprintf(stderr, "%s\n", argv[4]);
    return static_cast<int>(arg);
  }
  if (mode == "emit") {
    for (int i = 2; i < argc; ++i) {
      const std::string item = argv[i];
      if (item.size() < 2 || item[1] != ':') return 64;
      std::FILE* out = item[0] == '2' ? stderr : stdout;
      std::fwrite(item.data() + 2, 1, item.size() - 2, out);
      std::fflush(out);
    }
    return 0;
  }
  if (mode == "env") {
    if (argc < 3) return 64;
    const char* value = std::getenv(argv[2]);
    if (value == nullptr) return 3;
    std::printf("%s=%s\n", argv[2], value);
    return 0;
  }
  if (mode == "pwd") {
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return 1;
    std::printf("%s\n", buf);
    return 0;
  }
  if (mode == "self-signal") {
    std::signal(static_cast<int>(arg), SIG_DFL);
    std::raise(static_cast<int>(arg));
    return 0;
  }
  if (mode == "close-stdin") {
    close(0);
    std::this_thread::sleep_for(std::chrono::duration<double>(arg));
    return 0;
  }
  return 64;
}
