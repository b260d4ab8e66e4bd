#pragma once
// Start-up steps that depend on the platform. Each has its place in the start
// and stop order of main(); where a platform has nothing to do, it does nothing.

// Switches a standard stream to binary mode; false when that failed.
bool setBinaryMode(int fd);

// Component services used by the serial port listing on some platforms.
// True when the services were initialised (and must be released).
bool initializeComponentServices();
void releaseComponentServices();
