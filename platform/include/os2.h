// Everything the program uses of the platform.
#pragma once

#include "os2def.h"
#include "bsedos.h"
#include "midisvc.h"
#include "pmwin.h"
#include "pmgpi.h"
#include "pmstddlg.h"
#include "pmshl.h"
