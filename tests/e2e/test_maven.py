"""carton in a Maven build: scripts/install-maven-plugin builds the plugin offline into a local
repository, and a sample project with two dependencies is packed at `mvn -o package` and runs;
a refusal of carton-pack fails the build with carton's sentence."""
import os
import shutil
import subprocess
import unittest

from carton_test import BIN_DIR, SOURCE_DIR, WINDOWS, ScratchTestCase, run, sealed_env, user_env


@unittest.skipIf(WINDOWS or not shutil.which("mvn"), "Maven builds natively")
class MavenPlugin(ScratchTestCase):
    def test_package_packs_the_project_and_a_refusal_fails_the_build(self):
        repository = self.path("m2")
        installed = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install-maven-plugin"), repository],
                                   env=sealed_env(), capture_output=True, text=True, timeout=600)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        project = self.path("greeter")
        shutil.copytree(os.path.join(SOURCE_DIR, "tests", "fixtures", "maven-app"), project)
        env = sealed_env({"PATH": BIN_DIR + os.pathsep + os.environ["PATH"]})
        maven = ["mvn", "-o", "-B", "-Dmaven.repo.local=" + repository, "-Dmaven.legacyLocalRepo=true", "package"]
        built = subprocess.run(maven, cwd=project, env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(built.returncode, 0, built.stdout[-4000:])
        self.assertIn("[INFO] carton-pack: packed %s" % os.path.join(project, "target", "greeter"), built.stdout)
        self.assertIn("class path   greeter-1.0.jar, commons-lang3-3.12.0.jar, commons-text-1.10.0.jar",
                      built.stdout)
        started = run(os.path.join(project, "target", "greeter"), ["---", "carton", "users"], cwd=self.dir,
                      env=user_env(self.mkdir("appdata")))
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertTrue(started.out.endswith("Packed By Maven, CARTON USERS!\n"), started.out[-300:])
        refused = subprocess.run(maven + ["-Dcarton.name=a/b"], cwd=project, env=env, capture_output=True, text=True,
                                 timeout=600)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("BUILD FAILURE", refused.stdout)
        self.assertIn("carton: the application name", refused.stdout)

    def test_without_an_argument_the_plugin_goes_below_the_build_folder_not_into_the_users_m2(self):
        home = self.mkdir("home")
        env = sealed_env({"HOME": home, "MAVEN_OPTS": "-Duser.home=" + home})
        installed = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install-maven-plugin")], capture_output=True,
                                   text=True, timeout=600, env=env)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        private = os.path.join(SOURCE_DIR, "build", "maven-repository")
        self.assertIn("is in %s\n" % private, installed.stdout)
        self.assertIn("-Dmaven.repo.local=%s" % private, installed.stdout)
        self.assertTrue(os.path.isdir(os.path.join(private, "dev", "carton", "carton-maven-plugin", "1.1.0")))
        self.assertFalse(os.path.exists(os.path.join(home, ".m2")))


if __name__ == "__main__":
    unittest.main()
