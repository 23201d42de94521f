#include "cmd/kolv/commands/root.h"

int main(int argc, char** argv) { return cmd::kolv::commands::Execute(argc, argv); }
