// Moves offered mail into the holding directory and runs the processor per batch.
#pragma once

void MoverThread(void* pArg);  // pArg: the MonitorState; never returns
