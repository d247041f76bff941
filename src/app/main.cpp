// Program entry of the indexing service: everything happens in run_program
// (ai_service/startup/start_server.h), where it can be tested.
#include "ai_service/startup/start_server.h"

int main(int argc, char** argv) { return ai_service::startup::run_program(argc, argv); }
