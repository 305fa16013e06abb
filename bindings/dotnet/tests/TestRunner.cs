// A minimal runner for the binding's tests, so that they need nothing but
// the runtime: every public static method marked [Test] in this assembly
// runs once, and the run ends with the "N passed, N failed" line and a
// non-zero exit status on any failure.

using System;
using System.Linq;
using System.Reflection;

namespace VornaPack.Tests {

[AttributeUsage(AttributeTargets.Method)]
public sealed class TestAttribute : Attribute {}

/// <summary>Failed expectations throw this.</summary>
public sealed class ExpectationFailed : Exception {
  public ExpectationFailed(string message) : base(message) {}
}

public static class Expect {
  public static void Equal<T>(T expected, T actual, string what) {
    if (!Equals(expected, actual)) {
      throw new ExpectationFailed($"{what}: expected <{expected}>, got <{actual}>");
    }
  }

  public static void True(bool condition, string what) {
    if (!condition) throw new ExpectationFailed(what);
  }

  /// <summary>Runs <paramref name="call"/>, which must throw a
  /// <typeparamref name="E"/>, and gives what it threw.</summary>
  public static E Throws<E>(Action call, string what) where E : Exception {
    try {
      call();
    } catch (E thrown) {
      return thrown;
    } catch (Exception other) {
      throw new ExpectationFailed(
          $"{what}: expected {typeof(E).Name}, got {other.GetType().Name}: {other.Message}");
    }
    throw new ExpectationFailed($"{what}: expected {typeof(E).Name}, nothing was thrown");
  }

  /// <summary>Runs <paramref name="call"/>, which must fail with
  /// <paramref name="status"/>, and gives the exception.</summary>
  public static VornaPackException Fails(Status status, Action call, string what) {
    VornaPackException thrown = Throws<VornaPackException>(call, what);
    Equal(status, thrown.Status, what + ": status");
    return thrown;
  }
}

public static class TestRunner {
  public static int Main() {
    MethodInfo[] tests = typeof(TestRunner).Assembly.GetTypes()
        .SelectMany(type => type.GetMethods(BindingFlags.Public | BindingFlags.Static))
        .Where(method => method.GetCustomAttribute<TestAttribute>() != null)
        .OrderBy(method => method.DeclaringType.Name + "." + method.Name, StringComparer.Ordinal)
        .ToArray();
    int passed = 0, failed = 0;
    using (SitePacks.Make()) {
      foreach (MethodInfo test in tests) {
        string name = test.DeclaringType.Name + "." + test.Name;
        try {
          test.Invoke(null, null);
          ++passed;
          Console.WriteLine("ok   " + name);
        } catch (TargetInvocationException e) {
          ++failed;
          Console.WriteLine("FAIL " + name + ": " + e.InnerException);
        }
      }
    }
    Console.WriteLine($"{passed} passed, {failed} failed");
    return failed == 0 ? 0 : 1;
  }
}

}  // namespace VornaPack.Tests
