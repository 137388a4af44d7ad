package dev.carton.maven;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

import org.apache.maven.artifact.Artifact;
import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugins.annotations.LifecyclePhase;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;
import org.apache.maven.plugins.annotations.ResolutionScope;
import org.apache.maven.project.MavenProject;

/**
 * Packs the project's jar, with its runtime dependencies on the class path, into one executable
 * by calling carton-pack. Its parameters are carton-pack's options in camelCase; with none, it
 * packs for this machine with the JDK Maven runs on, into target/.
 */
@Mojo(name = "pack", defaultPhase = LifecyclePhase.PACKAGE, requiresDependencyResolution = ResolutionScope.RUNTIME,
      threadSafe = true)
public final class PackMojo extends AbstractMojo {
    @Parameter(defaultValue = "${project}", readonly = true, required = true)
    private MavenProject project;

    /** The carton-pack to run: a path, or a name found on PATH. */
    @Parameter(property = "carton.cartonPack", defaultValue = "carton-pack")
    private String cartonPack;

    /** The application's name: its install directory and guard. Default: the artifactId. */
    @Parameter(property = "carton.name", defaultValue = "${project.artifactId}")
    private String name;

    /** The packed file. Default: target/NAME (NAME.exe for Windows). */
    @Parameter(property = "carton.output")
    private File output;

    /** The JDK (a folder or a downloaded .zip or .tar.gz) to make the runtime from. Default: Maven's own. */
    @Parameter(property = "carton.jdk")
    private String jdk;

    /** A runtime zip made beforehand, instead of one made from the JDK. */
    @Parameter(property = "carton.runtime")
    private File runtime;

    @Parameter(property = "carton.mainClass")
    private String mainClass;
    @Parameter(property = "carton.appVersion")
    private String appVersion;
    /** native or windows. */
    @Parameter(property = "carton.target")
    private String target;
    @Parameter(property = "carton.modules")
    private String modules;
    @Parameter(property = "carton.addModules")
    private String addModules;
    @Parameter
    private List<String> javaOptions = new ArrayList<>();
    @Parameter
    private List<String> appArguments = new ArrayList<>();
    @Parameter
    private List<String> addDirs = new ArrayList<>();
    @Parameter
    private List<String> addFiles = new ArrayList<>();
    @Parameter(property = "carton.console", defaultValue = "false")
    private boolean console;
    /** launch or install. */
    @Parameter(property = "carton.workingDirectory")
    private String workingDirectory;
    @Parameter(property = "carton.noAppCds", defaultValue = "false")
    private boolean noAppCds;
    @Parameter
    private File splash;
    @Parameter
    private File icon;
    @Parameter
    private String productName;
    @Parameter
    private String company;
    @Parameter
    private String description;
    @Parameter
    private String copyright;
    @Parameter
    private String fileVersion;
    @Parameter(defaultValue = "false")
    private boolean startMenu;
    @Parameter
    private String startMenuFolder;
    @Parameter(defaultValue = "false")
    private boolean uninstallEntry;
    @Parameter
    private List<String> fileAssociations = new ArrayList<>();
    /** local or roaming. */
    @Parameter
    private String installRoot;
    @Parameter(property = "carton.skip", defaultValue = "false")
    private boolean skip;

    @Override
    public void execute() throws MojoExecutionException, MojoFailureException {
        if (skip) {
            getLog().info("carton: skipped");
            return;
        }
        final File jar = project.getArtifact().getFile();
        if (jar == null || !jar.isFile()) {
            throw new MojoFailureException("carton: the project has no jar to pack yet: bind the goal pack to the "
                                           + "package phase, after the jar is made");
        }
        final List<String> command = new ArrayList<>();
        command.add(cartonPack);
        add(command, "--jar", jar.getPath());
        add(command, "--name", name);
        final boolean windows = "windows".equals(target);
        final File out = output != null ? output
                : new File(project.getBuild().getDirectory(), name + (windows ? ".exe" : ""));
        add(command, "--output", out.getPath());
        if (runtime != null) {
            add(command, "--runtime", runtime.getPath());
        } else {
            add(command, "--jdk", jdk != null ? jdk : System.getProperty("java.home"));
        }
        for (Artifact dependency : project.getArtifacts()) {
            final String scope = dependency.getScope();
            if (dependency.getFile() != null && dependency.getFile().getName().endsWith(".jar")
                    && (Artifact.SCOPE_COMPILE.equals(scope) || Artifact.SCOPE_RUNTIME.equals(scope))) {
                add(command, "--add-jar", dependency.getFile().getPath());
            }
        }
        add(command, "--main-class", mainClass);
        add(command, "--app-version", appVersion);
        add(command, "--target", target);
        add(command, "--modules", modules);
        add(command, "--add-modules", addModules);
        add(command, "--working-directory", workingDirectory);
        add(command, "--splash", splash);
        add(command, "--icon", icon);
        add(command, "--product-name", productName);
        add(command, "--company", company);
        add(command, "--description", description);
        add(command, "--copyright", copyright);
        add(command, "--file-version", fileVersion);
        add(command, "--start-menu-folder", startMenuFolder);
        add(command, "--install-root", installRoot);
        for (String option : javaOptions) add(command, "--java-option", option);
        for (String argument : appArguments) add(command, "--app-argument", argument);
        for (String folder : addDirs) add(command, "--add-dir", folder);
        for (String file : addFiles) add(command, "--add-file", file);
        for (String association : fileAssociations) add(command, "--file-association", association);
        if (console) command.add("--console");
        if (noAppCds) command.add("--no-app-cds");
        if (startMenu) command.add("--start-menu");
        if (uninstallEntry) command.add("--uninstall-entry");
        run(command);
    }

    private static void add(List<String> command, String option, Object value) {
        if (value == null || value.toString().isEmpty()) return;
        command.add(option);
        command.add(value instanceof File ? ((File) value).getPath() : value.toString());
    }

    /** Runs carton-pack; its lines go through Maven's log, and a refusal fails the build with its sentence. */
    private void run(List<String> command) throws MojoExecutionException, MojoFailureException {
        getLog().debug("carton: " + String.join(" ", command));
        final Process process;
        try {
            process = new ProcessBuilder(command).start();
        } catch (IOException e) {
            throw new MojoExecutionException("carton: can't run " + cartonPack + " (" + e.getMessage()
                                             + "): install carton-pack on PATH, or name it with <cartonPack>", e);
        }
        final List<String> errors = new ArrayList<>();
        final Thread errorReader = new Thread(() -> lines(process.getErrorStream(), line -> {
            errors.add(line);
            getLog().error(line);
        }));
        errorReader.start();
        lines(process.getInputStream(), line -> getLog().info(line));
        final int status;
        try {
            errorReader.join();
            status = process.waitFor();
        } catch (InterruptedException e) {
            process.destroy();
            Thread.currentThread().interrupt();
            throw new MojoExecutionException("carton: interrupted", e);
        }
        if (status != 0) {
            final String said = errors.isEmpty() ? "carton-pack ended with status " + status
                                                 : errors.get(0).replaceFirst("^carton-pack: ", "");
            throw new MojoFailureException("carton: " + said);
        }
    }

    private static void lines(InputStream stream, Consumer<String> each) {
        try (BufferedReader reader = new BufferedReader(new InputStreamReader(stream, StandardCharsets.UTF_8))) {
            for (String line = reader.readLine(); line != null; line = reader.readLine()) each.accept(line);
        } catch (IOException e) {
            each.accept("carton: reading carton-pack's output failed: " + e.getMessage());
        }
    }
}
