/*
 * Turns the exception being handled into one CExceptionPtr by rethrowing it and sorting it by
 * type. A framework exception is passed on as it is. Anything else becomes the framework's
 * out-of-memory exception or an installer exception that names an internal error.
 */
#include "services/CurrentFailure.h"

#include "services/InstallerException.h"
#include "services/ProductNames.h"

#include <exception>
#include <new>

namespace {

CException* InternalError(const char* details)
{
    CString message;
    message.Format(L"Can not install %s %s because of an internal error. Contact support.", kCompanyName,
                   kProductName);
    if (details && *details) message.AppendFormat(L" Details: %hs", details);
    return new CInstallerException(message);
}

}  // namespace

CExceptionPtr TakeCurrentFailure()
{
    try {
        try {
            // Rethrowing the exception in flight is how its type is learned; with no exception
            // being handled, this would end the program.
            throw;
        } catch (CException* e) {
            return CExceptionPtr(e);
        } catch (const std::bad_alloc&) {
            return CExceptionPtr(AfxGetMemoryException());
        } catch (const std::exception& e) {
            return CExceptionPtr(InternalError(e.what()));
        } catch (...) {
            return CExceptionPtr(InternalError(nullptr));
        }
    } catch (const std::bad_alloc&) {   // no memory left for the message itself
        return CExceptionPtr(AfxGetMemoryException());
    }
}
