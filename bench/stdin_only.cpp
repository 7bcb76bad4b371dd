// The floor for whole-process latency: a static program that reads standard input to
// its end and exits.
#include <unistd.h>

int main() {
  char buf[65536];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
