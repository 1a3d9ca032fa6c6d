// The digests that ClickOnce manifests give for what they list: a dependentAssembly or file
// element may hold
//   <hash><dsig:Transforms><dsig:Transform Algorithm="urn:schemas-microsoft-com:HashTransforms.Identity"/>
//   </dsig:Transforms><dsig:DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha256"/>
//   <dsig:DigestValue>(base64)</dsig:DigestValue></hash>
// The installer checks a file against it only when it reads it for certain; anything else is
// left to the ClickOnce engine, which checks what it knows.
#pragma once

#include "services/CryptHash.h"

#include <msxml2.h>

// The digest of the element's hash: SHA-1 or SHA-256 of the file as it is (no transform, or
// only the identity). Unset when there is no hash, when it names another transform or digest
// method, and when its value is not base64 of a digest of that method's length.
FileDigest ReadManifestHash(IXMLDOMElement* element);
