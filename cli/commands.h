// The handlers of cardquery-cli's commands, a file each; the command table (cli.cc) names them.
#pragma once

#include "command.h"

struct SParsedArgs;
struct SRun;

int Search(const SCommand& command, const SParsedArgs& a, SRun& run);
int Count(const SCommand& command, const SParsedArgs& a, SRun& run);
int Show(const SCommand& command, const SParsedArgs& a, SRun& run);
int Dump(const SCommand& command, const SParsedArgs& a, SRun& run);
int Check(const SCommand& command, const SParsedArgs& a, SRun& run);
int Complete(const SCommand& command, const SParsedArgs& a, SRun& run);
int Help(const SCommand& command, const SParsedArgs& a, SRun& run);
