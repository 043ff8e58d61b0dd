/*
 * Program files copied into a private directory and checked there: the
 * check runs on the copies, so a file swapped at its source after the
 * check cannot be the one used. A program's signature travels beside it
 * ("<file>.sig"), so it is copied along; a copy whose signature is missing,
 * broken, foreign or does not meet the build's requirement is refused.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/public/file.h"
#include "lib/public/fileCopy.h"
#include "lib/public/fileTemp.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "platform/codesign/BuildSettings.h"
#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/CodeVerifier.h"
#include "platform/codesign/TrustAnchor.h"

namespace {

/* The copy's signature against the designated requirement; any doubt refuses. */
bool
FileMacOSValidateDesReq(const char *path, const char *requirementText)
{
   std::string reason;
   auto requirement = platform::codesign::CodeRequirement::parse(requirementText, &reason);
   if (!requirement) {
      Log("%s: SecRequirementCreateWithString for \"%s\" failed: %d\n", __FUNCTION__, path, -1);
      return false;
   }
   auto anchor = platform::codesign::TrustAnchor::builtin();
   if (!anchor) {
      Log("%s: SecStaticCodeCreateWithPath for \"%s\" failed: %d\n", __FUNCTION__, path, -1);
      return false;
   }
   platform::codesign::CodeVerifier verifier(std::move(*anchor));
   platform::codesign::CodeSignStatus status = verifier.check(path, *requirement);
   if (status != platform::codesign::CodeSignStatus::Valid) {
      Log("%s: SecStaticCodeCheckValidity for file \"%s\" and desReq \"%s\" failed: %d\n",
          __FUNCTION__, path, requirementText, (int)status);
      return false;
   }
   return true;
}

} // namespace

Bool
File_CopyValidatedToSafeDir(const char *sourceDir, const char *const *names, int count,
                            char **safeDir)
{
   std::string requirement(platform::codesign::builtinRequirementText());
   char *prefix = Str_SafeAsprintf(NULL, "%s%d", "safeDir", (int)getpid());

   *safeDir = File_MakeSafeTempDir(prefix);
   free(prefix);
   if (*safeDir == NULL) {
      return FALSE;
   }
   for (int i = 0; i < count; i++) {
      char *from = File_PathJoin(sourceDir, names[i]);
      char *to = File_PathJoin(*safeDir, names[i]);
      std::string fromSignature = platform::codesign::CodeVerifier::signaturePath(from).string();
      std::string toSignature = platform::codesign::CodeVerifier::signaturePath(to).string();
      bool ok = File_Copy(from, to, TRUE);

      if (!ok) {
         Warning("FILE: File_Copy failed, from \"%s\" to \"%s\"\n", from, to);
      } else {
         /* Without a signature there is nothing to copy; the check then refuses the file. */
         if (File_Exists(fromSignature.c_str())) {
            File_Copy(fromSignature.c_str(), toSignature.c_str(), TRUE);
         }
         ok = FileMacOSValidateDesReq(to, requirement.c_str());
         if (!ok) {
            Warning("FILE: Failed to validate designated requirements \"%s\" for file \"%s\"\n",
                    requirement.c_str(), to);
         } else {
            Log("FILE: Validated designated requirements \"%s\" for file \"%s\"\n",
                requirement.c_str(), to);
         }
      }
      free(from);
      free(to);
      if (!ok) {
         free(*safeDir);
         *safeDir = NULL;
         return FALSE;
      }
   }
   return TRUE;
}
