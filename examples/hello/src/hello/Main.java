package hello;

import java.util.Arrays;

/** The sample application that scripts/demo packs: it says where it runs and what it got. */
public final class Main {
    private Main() {}

    public static void main(String[] args) {
        System.out.println();
        System.out.println("Hello from a carton-packed Java application.");
        System.out.println("  Java runtime : " + System.getProperty("java.home") + " ("
                + System.getProperty("java.version") + ")");
        System.out.println("  launched by  : " + System.getenv("LaunchEXE"));
        System.out.println("  working dir  : " + System.getProperty("user.dir"));
        System.out.println("  arguments    : " + Arrays.toString(args));
    }
}
