#include "coursefile.h"
