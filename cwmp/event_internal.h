// Helpers shared by the event-list and periodic-timer files; not exported.
#pragma once

// Sleeps ms milliseconds (already scaled) in select. 0, or -1 when select
// failed or a signal cut the sleep short (perror "Select error:" for a real
// failure); callers treat the sleep as over either way.
int select_sleep(long ms);
