#pragma once

// The colour look-up filter: the program's colour looks, read from ".cube" tables.
class ColorLookupFilter {
 public:
  // Schedules the parsing of every look-up table into the shared cache, off the main thread.
  static void cacheCubes();
};
