#include "core/startup.h"

namespace app
{

// Until the PDF text worker stands, a worker process reports "library missing".
int PdfWorkerMain(int)
{
    return 4;
}

}  // namespace app
