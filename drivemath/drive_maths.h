// The arithmetic the drive's models share, written once: the unit conversions and the
// amplitude-invariant Clarke and Park transforms between three phase values (a, b, c), the stator
// frame (alpha, beta) and the rotor frame (d, q). Plain C++ without any other include, so that
// the host's built-in dq block computes exactly what the models compute.
//
// Each constant is the literal the models were built with; the conversions are multiplied, never
// replaced by a division (x * 0.016666666666666666 and x / 60 round differently).
#pragma once

namespace qelmath {

inline constexpr double kRpmToRevPerSecond = 0.016666666666666666;        // 1/60
inline constexpr double kRpmToRadPerSecond = 0.10471975511965977;         // 2 pi / 60
inline constexpr double kDegreesToRevolutions = 0.002777777777777778;     // 1/360
inline constexpr double kRadiansToRevolutions = 0.15915494309189535;      // 1/(2 pi)
inline constexpr double kTwoPi = 6.283185307179586;

inline constexpr double kClarkeAlphaA = 0.6666666666666666;
inline constexpr double kClarkeAlphaB = -0.3333333333333333;
inline constexpr double kClarkeAlphaC = -0.3333333333333333;
inline constexpr double kClarkeBetaB = 0.5773502691896257;
inline constexpr double kClarkeBetaC = -0.5773502691896257;
inline constexpr double kInverseClarkeAlpha = -0.5;
inline constexpr double kInverseClarkeBetaB = 0.8660254037844386;
inline constexpr double kInverseClarkeBetaC = -0.8660254037844386;

inline double clarkeAlpha(double a, double b, double c) { return kClarkeAlphaA * a + kClarkeAlphaB * b + kClarkeAlphaC * c; }
inline double clarkeBeta(double b, double c) { return kClarkeBetaB * b + kClarkeBetaC * c; }

// The d and q components of (alpha, beta) in the frame at the angle whose sine and cosine are given.
inline double parkD(double alpha, double beta, double sine, double cosine) { return alpha * cosine + beta * sine; }
inline double parkQ(double alpha, double beta, double sine, double cosine) { return beta * cosine - alpha * sine; }

struct AlphaBeta {
    double alpha;
    double beta;
};

struct Dq {
    double d;
    double q;
};

// Three phase values seen in the rotor frame: the Clarke transform, then the Park rotation.
inline Dq clarkePark(const double abc[3], double sine, double cosine) {
    const double alpha = clarkeAlpha(abc[0], abc[1], abc[2]);
    const double beta = clarkeBeta(abc[1], abc[2]);
    return {parkD(alpha, beta, sine, cosine), parkQ(alpha, beta, sine, cosine)};
}

inline AlphaBeta inversePark(double d, double q, double sine, double cosine) {
    return {cosine * d - q * sine, q * cosine + sine * d};
}

inline void inverseClarke(const AlphaBeta& stator, double phase[3]) {
    phase[0] = stator.alpha;
    phase[1] = kInverseClarkeAlpha * stator.alpha + kInverseClarkeBetaB * stator.beta;
    phase[2] = kInverseClarkeAlpha * stator.alpha + kInverseClarkeBetaC * stator.beta;
}

}  // namespace qelmath
