/*
 * The program entry of Zenlith Client Services: lower the effective
 * identity, name the process for the location look-up, and run the daemon.
 */
#include "clientservices/serviceImpl.h"
#include "clientservices/servicesCommon.h"
#include "lib/public/location.h"

#define SERVICES_LOG_PATH "/Library/Logs/Zenlith Client Services.log"

static int
ServicesDaemonMain(int argc, char **argv)
{
   ServiceImpl_PrivLower();
   Location_Init("zenlith-usb-daemon");
   return ServiceImpl_Daemon(argc, argv, 2, SERVICES_LOG_PATH, ServicesStart, ServicesStop);
}

int
main(int argc, char **argv)
{
   return ServicesDaemonMain(argc, argv);
}
