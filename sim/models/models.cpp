// SPDX-License-Identifier: MIT
// The list of the board's device models: it only points to the descriptors
// that the model files define.
#include "sim/models/model.h"

#include <cstring>

namespace sim {

// One line a model; NAME stands for the descriptor NAMEModel of its file.
// The fuzz plans number the nodes in this order: a new model goes last.
#define SIM_DEVICE_MODELS(MODEL) \
    MODEL(mirelio)               \
    MODEL(i2c)                   \
    MODEL(gauge)                 \
    MODEL(fb)                    \
    MODEL(keyb)                  \
    MODEL(watchdog)              \
    MODEL(bt2)                   \
    MODEL(uevent)

#define SIM_DECLARE_MODEL(name) extern const Model name##Model;
SIM_DEVICE_MODELS(SIM_DECLARE_MODEL)

namespace {

#define SIM_POINT_TO_MODEL(name) &name##Model,
const Model* const MODELS[] = {SIM_DEVICE_MODELS(SIM_POINT_TO_MODEL)};

bool takesFault(const Model& model, const std::string& name)
{
    for (const Fault& fault : model.faults)
        if (fault.matches != nullptr ? fault.matches(name) : name == fault.name)
            return true;
    return false;
}

}  // namespace

std::span<const Model* const> models() { return MODELS; }

const Model* findModel(const std::string& name)
{
    for (const Model* model : MODELS)
        if (name == model->name)
            return model;
    return nullptr;
}

const Model* modelAt(const char* path)
{
    for (const Model* model : MODELS)
        for (const char* node : model->nodes)
            if (strcmp(node, path) == 0)
                return model;
    return nullptr;
}

bool knownFault(const std::string& name)
{
    size_t dot = name.find('.');
    std::string fault = dot == std::string::npos ? "" : name.substr(dot + 1);
    const Model* model = findModel(name.substr(0, dot));
    return model != nullptr && (dot == std::string::npos || !fault.empty()) && takesFault(*model, fault);
}

}  // namespace sim
