/* A small stand-in for the MEX host: just the operations the Velkor modules
 * call, so that the modules can be driven and observed from C++ tests
 * (errors, warnings, output arrays and the module lock count) without a
 * real host. The declarations follow the documented MEX interface. */
#ifndef VELKOR_STANDIN_MEX_H
#define VELKOR_STANDIN_MEX_H

#include <cstddef>

typedef struct mxArray_tag mxArray;
typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef unsigned short mxChar;
typedef bool mxLogical;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {
int mxGetString(const mxArray* array, char* buffer, mwSize length);
double mxGetScalar(const mxArray* array);
void* mxGetData(const mxArray* array);
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
int mxGetFieldNumber(const mxArray* array, const char* name);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
mxArray* mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID id, mxComplexity complexity);
mxArray* mxCreateLogicalMatrix(mwSize rows, mwSize cols);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID id, mxComplexity complexity);
[[noreturn]] void mexErrMsgTxt(const char* message);
[[noreturn]] void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
void mexWarnMsgTxt(const char* message);
void mexWarnMsgIdAndTxt(const char* id, const char* format, ...);
void mexLock(void);
void mexUnlock(void);

/* Not a MEX call: the stand-in's answer to "is an interrupt pending?". */
bool standinInterruptPending(void);
}

#endif
