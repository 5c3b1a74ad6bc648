/*
 * Process entry point: passes the arguments on and returns the resulting status.
 */
#include "app/ServerMain.h"

int main(int argc, char *argv[])
{
    return runQuorvaneMcp(argc, argv);
}
