// set-base DEVICE BAUD_BASE: tells the 8250 driver the clock of a UART whose
// crystal is faster than the PC's 1.8432 MHz, as setserial's baud_base does,
// so that rates above 115200 can be set on it. Built static for the guest.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: set-base DEVICE BAUD_BASE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  serial_struct s{};
  if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &s) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  s.baud_base = std::atoi(argv[2]);
  if (::ioctl(fd, TIOCSSERIAL, &s) != 0) {
    std::perror("TIOCSSERIAL");
    return 1;
  }
  ::close(fd);
  return 0;
}
