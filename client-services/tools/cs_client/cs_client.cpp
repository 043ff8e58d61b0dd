// A client of Zenlith Client Services: it registers one lifeline (the read end of a pipe whose
// write end it keeps) and holds it until its standard input ends, then lets it go by closing
// the write end.
//
//   cs_client --socket PATH     prints "registered" or "refused" (exit 0 or 1), then holds
//
// Exit status 2 when the daemon closed the connection without a reply.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "clientservices/serviceImplClient.h"

int
main(int argc, char **argv)
{
   if (argc != 3 || std::string(argv[1]) != "--socket") {
      std::fprintf(stderr, "usage: cs_client --socket PATH\n");
      return 64;
   }
   int lifeline[2];
   if (pipe(lifeline) != 0) {
      std::perror("cs_client: pipe");
      return 1;
   }
   const int connection = ServiceImplConnect(argv[2]);
   if (connection < 0) {
      std::perror("cs_client: connect");
      return 1;
   }
   const char reply = ServiceImplRegister(connection, lifeline[0]);
   close(connection);
   close(lifeline[0]);
   if (reply == 0) {
      std::printf("no reply\n");
      return 2;
   }
   std::printf("%s\n", reply == SERVICE_IMPL_REGISTERED ? "registered" : "refused");
   std::fflush(stdout);
   if (reply != SERVICE_IMPL_REGISTERED) {
      return 1;
   }
   char buffer[256];
   while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
   }
   close(lifeline[1]);
   std::printf("released\n");
   return 0;
}
