// A program that does nothing until its standard input ends: the tests use
// it as an ordinary process, as an application in a test bundle, and, under
// the name of a polkit agent, as the authentication agent.
#include <unistd.h>

int main() {
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
